"""covergrid-plot: the density of covering of a run against the covariance,
beside the certified true thickness of each of its grids and the A4* optimum;
with --lattices also the standard and the thin lattice's densities and the
bound for lattices that contain the Fourier-bin vector; with --exact, for one
grid, the distribution of its exact covariance over the lattice cell beside
the Fisher approximation."""

import argparse
import math
import os
import sys
from pathlib import Path

import covergrid as cg

DEFAULT_PATTERNS = {
    "FilePatternGrid": "grid_Co%C_IT%I_N%N.txt",
    "FilePatternFM": "fisher_IT%I.txt",
    "FilePatternDoC": "DoC_DL%D_N%N.txt",
}
DEFAULT_OUTPUT = "density-of-covering.png"
# Covariances at which --lattices computes its curves, over the run's range.
CURVE_POINTS = 26


class PlotError(Exception):
    """Input that cannot be plotted; the message says why."""


def find_settings(folder):
    """grid.ini of the run that wrote folder: the one beside or above it
    whose PathSave is folder."""
    for candidate in (folder.parent / "grid.ini", folder / "grid.ini"):
        if candidate.is_file():
            try:
                s = cg.settings(candidate)
            except (OSError, RuntimeError, ValueError):
                continue
            if (candidate.parent / s["PathSave"]).resolve() == folder.resolve():
                return candidate
    return None


def matching(folder, pattern):
    """(file, placeholder texts) of every regular file in folder whose name fits pattern."""
    found = []
    for f in sorted(folder.iterdir()):
        if f.is_file():
            fields = cg.match_pattern(pattern, f.name)
            if fields is not None:
                found.append((f, fields))
    return found


def exact_covariances(ini, covariances, times):
    """Grid file name -> the covariance the run computed it for, from the
    run's own sweep and naming (the name holds a cut text)."""
    names = {}
    for c in covariances:
        for t in times:
            names[cg.grid_file_name(ini, c, t)] = c
    return names


def lattice_curves(n, k, covariances, dimension=4):
    """The densities of covering of the standard and the thin lattice for
    data length n and Fourier length 2**k at each covariance, and the bound
    below which no lattice that covers and contains the bin vector goes; in
    other dimensions than four no bound."""
    curves = {"covariance": list(covariances), "standard": [], "thin": [], "bound": None}
    if dimension == 4:
        curves["bound"] = []
    for c in covariances:
        curves["standard"].append(cg.density_of_covering(c, n, k, dimension=dimension))
        curves["thin"].append(cg.density_of_covering(c, n, k, lattice="thin", dimension=dimension))
        if dimension == 4:
            # Row 0 is the bin vector: its length in covering radii.
            curves["bound"].append(cg.density_bound(abs(cg.lattice_generator(c, n, k)[0, 0])))
    return curves


def dimension_of(s):
    """The number of search parameters of the run's family (4 without settings)."""
    if s is None:
        return 4
    return (1 if s["Search"] == "Directed" else 3) + s["Spindowns"]


def gather(source, ini, lattices=False):
    """What the picture shows: the table rows, the grids' thicknesses, N and k;
    with lattices, the curves of lattice_curves over the run's covariances."""
    source = Path(source)
    if not source.exists():
        raise PlotError(f"{source} does not exist")
    folder = source if source.is_dir() else source.parent
    if ini is None and source.is_dir():
        ini = find_settings(folder)
    s = cg.settings(ini) if ini is not None else None
    patterns = {k: (s[k] if s else v) for k, v in DEFAULT_PATTERNS.items()}

    data = {"n": None, "k": None, "table": None, "table_name": None, "grids": [], "dimension": dimension_of(s)}
    if source.is_file():
        tables = [(source, cg.match_pattern(patterns["FilePatternDoC"], source.name) or {})]
    else:
        tables = matching(folder, patterns["FilePatternDoC"])
        if len(tables) > 1:
            names = ", ".join(t.name for t, _ in tables)
            raise PlotError(f"{folder} holds several density-of-covering tables ({names}): name the one to plot")
    if tables:
        table, fields = tables[0]
        data["table"] = cg.read_table(table)
        data["table_name"] = table.name
        if "%D" in fields and fields["%D"].isdigit():
            data["n"] = int(fields["%D"])
        if "%N" in fields and fields["%N"].isdigit():
            data["k"] = int(fields["%N"])
    if s is not None:
        data["k"] = data["k"] if data["k"] is not None else s["NfftExpLength"]
        if data["n"] is None and s["SetDataLength"] != 0:
            data["n"] = s["SetDataLength"]

    grids = matching(folder, patterns["FilePatternGrid"])
    if data["k"] is not None:
        grids = [(g, f) for g, f in grids if f.get("%N", str(data["k"])) == str(data["k"])]
    fishers = {f.get("%I"): path for path, f in matching(folder, patterns["FilePatternFM"])}
    exact = {}
    if s is not None:
        exact = exact_covariances(ini, cg.sweep(s["CovarianceMin"], s["CovarianceMax"], s["CovarianceStep"]),
                                  cg.sweep(s["InitialTimeMin"], s["InitialTimeMax"], s["InitialTimeStep"]))
    for grid, fields in grids:
        if data["k"] is None and fields.get("%N", "").isdigit():
            data["k"] = int(fields["%N"])
        try:
            covariance = exact.get(grid.name, float(fields.get("%C", "nan")))
        except ValueError:
            continue
        entry = {"name": grid.name, "covariance": covariance, "reported": None, "thickness": None,
                 "certified": None}
        try:
            entry["reported"] = cg.read_grid(grid)[0]
        except (OSError, ValueError):
            pass
        fisher = fishers.get(fields.get("%I"))
        if fisher is not None and math.isfinite(covariance) and 0 <= covariance < 1:
            try:
                c = cg.certify(grid, fisher, covariance)
                entry["thickness"] = c["thickness"]
                entry["certified"] = c["certified"]
            except (OSError, ValueError, RuntimeError):
                pass  # unreadable or not certifiable: no thickness to show
        data["grids"].append(entry)

    if data["table"] is None and not data["grids"]:
        raise PlotError(f"{folder} holds no density-of-covering table and no grid files: nothing to plot")
    data["lattices"] = None
    if lattices:
        if data["n"] is None or data["k"] is None:
            raise PlotError("--lattices needs the data length N and the exponent k, "
                            "from the table's name or the settings")
        shown = list(data["table"][0]) if data["table"] is not None else []
        shown += [g["covariance"] for g in data["grids"] if math.isfinite(g["covariance"])]
        low, high = min(shown), max(shown)
        steps = CURVE_POINTS - 1 if high > low else 0
        covariances = [low + (high - low) * i / steps for i in range(steps)] + [high]
        data["lattices"] = lattice_curves(data["n"], data["k"], covariances, data["dimension"])
    return data


def title(data):
    n = f"N = {data['n']:,}" if data["n"] is not None else "N unknown"
    k = data["k"]
    fft = f"$2^{{{k}}}$ = {2**k:,}" if k is not None and k < 64 else "$2^k$ unknown"
    family = "" if data.get("dimension", 4) == 4 else f", {data['dimension']} parameters"
    return f"Density of covering against covariance\n{n} samples, Fourier length {fft}{family}"


def draw(data, output):
    try:
        import matplotlib
    except ImportError:
        raise PlotError("Matplotlib is missing (Debian package python3-matplotlib)") from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    dimension = data.get("dimension", 4)
    optimum = cg.optimal_density(dimension)
    fig, ax = plt.subplots(figsize=(8, 5.2), layout="constrained")
    if data["table"] is not None:
        c, d = data["table"]
        ax.plot(c, d, "o-", color="tab:blue", lw=1.6, ms=5, zorder=3,
                label=f"density of covering, {data['table_name']} (ρ = √(1−C) assumed)")
    else:
        rows = sorted({(g["covariance"], g["reported"]) for g in data["grids"] if g["reported"] is not None})
        if rows:
            ax.plot(*zip(*rows), "o-", color="tab:blue", lw=1.6, ms=5, zorder=3,
                    label="density of covering of the grid files (ρ = √(1−C) assumed)")
    for certified, style in ((True, dict(color="tab:green", marker="D")),
                             (False, dict(color="tab:red", marker="X"))):
        points = [(g["covariance"], g["thickness"]) for g in data["grids"]
                  if g["thickness"] is not None and g["certified"] == certified]
        if points:
            label = ("certified true thickness of a grid file (its exact ρ)" if certified
                     else "true thickness of a grid file that is NOT certified")
            label += f", {len(points)} files"
            ax.scatter(*zip(*points), s=28, zorder=4, label=label, facecolors="none", linewidths=1.3, **style)
    curves = data.get("lattices")
    if curves is not None:
        c = curves["covariance"]
        ax.plot(c, curves["standard"], "-", color="tab:orange", lw=1.2, zorder=2,
                label=f"Lattice=Standard: compressed A{dimension}*")
        ax.plot(c, curves["thin"], "-", color="tab:green", lw=1.4, zorder=2,
                label="Lattice=Thin: refitted to covering radius √(1−C)")
        if curves["bound"] is not None:
            ax.plot(c, curves["bound"], ":", color="black", lw=1.4, zorder=2,
                    label="bound for lattices holding the bin vector, max(A4*, 1.7241/ℓ)")
    if dimension == 4:
        ax.axhline(cg.A4_STAR_THICKNESS, color="0.35", ls="--", lw=1.2, zorder=2,
                   label="A4* optimum 2π²/(5√5) ≈ %.4f" % cg.A4_STAR_THICKNESS)
    else:
        ax.axhline(optimum, color="0.35", ls="--", lw=1.2, zorder=2, label=f"A{dimension}* optimum ≈ {optimum:.4f}")
    ax.set_xlabel("covariance C (worst-case match with the nearest grid point)")
    ax.set_ylabel("density of covering (mean number of balls over a point)")
    ax.set_title(title(data))
    ax.grid(True, color="0.88", lw=0.8)
    low, high = ax.get_ylim()
    ax.set_ylim(min(low, optimum - 0.05), high + 0.2 * (high - low))  # room for the legend
    ax.legend(loc="upper left", fontsize=9, framealpha=0.95)
    fig.savefig(output, dpi=120)
    plt.close(fig)


def gather_exact(grid, ini):
    """For one grid file: its C and T (from the run's sweeps and names), and
    its worst_covariance with the per-point samples."""
    grid = Path(grid)
    if not grid.is_file():
        raise PlotError(f"{grid} is not a file")
    if ini is None:
        ini = find_settings(grid.parent)
    if ini is None:
        raise PlotError(f"no grid.ini found for {grid}: give it with --settings")
    s = cg.settings(ini)
    source = None
    for c in cg.sweep(s["CovarianceMin"], s["CovarianceMax"], s["CovarianceStep"]):
        for t in cg.sweep(s["InitialTimeMin"], s["InitialTimeMax"], s["InitialTimeStep"]):
            if cg.grid_file_name(ini, c, t) == grid.name:
                source = (c, t)
    if source is None:
        raise PlotError(f"{grid.name} is not a grid file of the run of {ini}")
    folder = Path(ini).parent
    ephemeris = cg.Ephemeris(*(str(folder / s[k]) for k in ("PathSSB", "PathDet", "PathDetSSB")),
                             search="directed" if s["Search"] == "Directed" else "allsky", spindowns=s["Spindowns"])
    worst = cg.worst_covariance(grid, ephemeris, source[1], samples=True)
    return {"name": grid.name, "covariance": source[0], "time": source[1], "worst": worst,
            "coverage": s.get("Coverage", 1.0)}


def draw_exact(data, output):
    try:
        import matplotlib
    except ImportError:
        raise PlotError("Matplotlib is missing (Debian package python3-matplotlib)") from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    w = data["worst"]
    exact, fisher = np.asarray(w["samples"]), np.asarray(w["fisher_samples"])
    dimension = data.get("dimension", 4)
    optimum = cg.optimal_density(dimension)
    fig, ax = plt.subplots(figsize=(8, 5.2), layout="constrained")
    bins = np.linspace(min(exact.min(), fisher.min()), 1, 60)
    ax.hist(exact, bins=bins, histtype="stepfilled", alpha=0.45, color="tab:blue",
            label=f"exact covariance with the best template (mean {w['mean']:.4f})")
    ax.hist(fisher, bins=bins, histtype="step", lw=1.6, color="tab:orange",
            label=f"Fisher approximation 1 − d² (mean {fisher.mean():.4f})")
    # The share of the cell above C: what a search with this grid keeps at C.
    share = float(np.mean(exact >= data["covariance"]))
    error = (share * (1 - share) / len(exact)) ** 0.5
    kept = f"requested C = {data['covariance']:.6g}: a share {share:.4f} (± {error:.4f}) of the cell above it"
    if data.get("coverage", 1.0) < 1:
        kept += f" (Coverage {data['coverage']:.6g})"
    ax.axvline(data["covariance"], color="0.2", ls="--", lw=1.2, label=kept)
    ax.axvspan(data["covariance"], 1, color="0.5", alpha=0.08)
    ax.axvline(w["worst"], color="tab:blue", ls=":", lw=1.6, label=f"worst exact covariance found {w['worst']:.6f}")
    ax.axvline(w["fisher_worst"], color="tab:orange", ls=":", lw=1.6,
               label=f"worst in the Fisher approximation 1 − ρ² = {w['fisher_worst']:.6f}")
    ax.set_xlabel("covariance of a signal at a uniform point of the cell with its best template")
    ax.set_ylabel(f"points (of {len(exact):,})")
    ax.set_title(f"Exact covariance over the cell of {data['name']}\n"
                 f"initial time {data['time']:.6g}; 1% quantile {w['q01']:.4f}, 5% quantile {w['q05']:.4f}")
    ax.grid(True, color="0.88", lw=0.8)
    ax.set_ylim(0, ax.get_ylim()[1] * 1.55)  # room for the legend
    ax.legend(loc="upper left", fontsize=9, framealpha=0.95)
    fig.savefig(output, dpi=120)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="covergrid-plot",
        description="Draws the density of covering of a covergrid run against the covariance, the "
                    "certified true thickness of each grid whose Fisher file is there too, and the A4* "
                    "optimum 2π²/(5√5).")
    parser.add_argument("source", nargs="?",
                        help="the run's output folder (PathSave) or a density-of-covering table")
    parser.add_argument("--exact", metavar="GRID",
                        help="instead: for the grid file GRID, the distribution of its exact covariance (the "
                             "phase model) over its lattice cell beside the Fisher approximation, from the "
                             "run's ephemeris files (default picture: GRID's name with -exact.png)")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help=f"picture to write, PNG or SVG by its extension (default: {DEFAULT_OUTPUT} "
                             "in the folder of SOURCE)")
    parser.add_argument("--settings", metavar="INI",
                        help="grid.ini of the run (default: the grid.ini beside or above the folder whose "
                             "PathSave it is); its file name patterns and covariances are used")
    parser.add_argument("--lattices", action="store_true",
                        help="also draw the density of covering of the standard and the thin lattice "
                             "(Lattice=Standard, Lattice=Thin) over the run's covariances, and the bound "
                             "for lattices that contain the Fourier-bin vector; needs N and k")
    args = parser.parse_args(argv)
    if args.exact is not None:
        return main_exact(args)
    if args.source is None:
        parser.error("give the run's output folder or a table (or --exact GRID)")
    source = Path(args.source)
    output = Path(args.output) if args.output else (source if source.is_dir() else source.parent) / DEFAULT_OUTPUT
    if output.suffix.lower() not in (".png", ".svg"):
        print(f"covergrid-plot: {output}: the picture is written as PNG or SVG (.png or .svg)", file=sys.stderr)
        return 2
    try:
        data = gather(source, Path(args.settings) if args.settings else None, lattices=args.lattices)
        draw(data, output)
    except (PlotError, OSError, ValueError, RuntimeError) as e:
        print(f"covergrid-plot: {e}", file=sys.stderr)
        return 1
    print(f"covergrid-plot: wrote {os.fspath(output)}")
    return 0


def main_exact(args):
    grid = Path(args.exact)
    output = Path(args.output) if args.output else grid.parent / (grid.stem + "-exact.png")
    if output.suffix.lower() not in (".png", ".svg"):
        print(f"covergrid-plot: {output}: the picture is written as PNG or SVG (.png or .svg)", file=sys.stderr)
        return 2
    try:
        draw_exact(gather_exact(grid, Path(args.settings) if args.settings else None), output)
    except (PlotError, OSError, ValueError, RuntimeError) as e:
        print(f"covergrid-plot: {e}", file=sys.stderr)
        return 1
    print(f"covergrid-plot: wrote {os.fspath(output)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
