"""Every public name of the module documents itself in the NumPy convention:
functions and methods with Parameters (each argument of the signature),
Returns and Raises; classes with Parameters and Raises of their constructor;
properties with Returns. Constants carry no docstring of their own."""

import inspect
import re

import pytest

import covergrid

SECTIONS = ("Parameters", "Returns", "Raises", "Examples", "Attributes", "Notes", "See Also")
EXCEPTION = re.compile(r"^[A-Za-z_.]*(Error|Exception|Warning)$")


def sections(doc):
    """Section name -> its lines, for the NumPy headings "Name" over a line of dashes."""
    lines = inspect.cleandoc(doc).splitlines()
    found, current = {}, None
    for i, line in enumerate(lines):
        if line.strip() in SECTIONS and i + 1 < len(lines) and re.fullmatch(r"-{3,}", lines[i + 1].strip()):
            current = found.setdefault(line.strip(), [])
        elif current is not None and not re.fullmatch(r"-{3,}", line.strip()):
            current.append(line)
    return found


def entries(lines):
    """The entry names of a section: its lines that are not indented, before any " : "."""
    return [line.split(" : ")[0].strip() for line in lines if line.strip() and not line[:1].isspace()]


def arguments(obj, name):
    """The argument names of a function or method: from inspect, else (a
    compiled function) from the signature line pybind11 puts first."""
    try:
        return [p for p in inspect.signature(obj).parameters if p != "self"]
    except (TypeError, ValueError):
        first = obj.__doc__.splitlines()[0]
        match = re.match(rf"{re.escape(name)}\((.*)\)( ->|$)", first)
        assert match, f"{name}: the docstring does not start with its signature: {first!r}"
        names = [a.split(":")[0].strip() for a in re.split(r",\s*(?![^\[]*\])", match.group(1)) if a.strip()]
        return [a for a in names if a != "self"]


def public_names():
    """(qualified name, object, kind) for every public name to document."""
    for name in covergrid.__all__:
        obj = getattr(covergrid, name)
        if inspect.isclass(obj):
            yield name, obj, "class"
            for member, value in vars(obj).items():
                if member.startswith("_"):
                    continue
                if isinstance(value, property):
                    yield f"{name}.{member}", value, "property"
                elif callable(value):
                    yield f"{name}.{member}", getattr(obj, member), "method"
        elif callable(obj):
            yield name, obj, "function"


NAMES = list(public_names())


def test_the_walk_sees_every_kind():
    kinds = {kind for _, _, kind in NAMES}
    assert kinds == {"function", "class", "method", "property"}
    assert {"Ephemeris.grid", "Ephemeris.sample_count", "certify", "read_table", "run"} <= {n for n, _, _ in NAMES}


@pytest.mark.parametrize("name,obj,kind", NAMES, ids=[n for n, _, _ in NAMES])
def test_documented(name, obj, kind):
    doc = obj.__doc__
    assert doc and doc.strip(), f"{name} has no docstring"
    found = sections(doc)
    required = {"function": ("Parameters", "Returns", "Raises"), "method": ("Parameters", "Returns", "Raises"),
                "class": ("Parameters", "Raises"), "property": ("Returns",)}[kind]
    for section in required:
        assert any(line.strip() for line in found.get(section, [])), f"{name}: no {section} section"
    if "Raises" in found:
        for entry in entries(found["Raises"]):
            assert EXCEPTION.match(entry), f"{name}: Raises lists {entry!r}, not an exception"
    if kind in ("function", "method"):
        documented = entries(found["Parameters"])
        for argument in arguments(obj, name.split(".")[-1]):
            assert argument in documented, f"{name}: argument {argument!r} missing from Parameters"


def test_the_check_fails_on_a_missing_section():
    """The checks above on made-up docstrings: each fault is caught."""
    good = "f(a: int) -> int\n\nSummary.\n\nParameters\n----------\na : int\n    A.\n\nReturns\n-------\nint\n\nRaises\n------\nValueError\n    When.\n"
    assert set(sections(good)) == {"Parameters", "Returns", "Raises"}
    assert entries(sections(good)["Parameters"]) == ["a"]
    no_raises = good[: good.index("Raises")]
    assert "Raises" not in sections(no_raises)
    underline_missing = good.replace("Returns\n-------\n", "Returns\n")
    assert "Returns" not in sections(underline_missing)

    def two(a, b):
        pass

    two.__doc__ = good
    assert arguments(two, "two") == ["a", "b"]
