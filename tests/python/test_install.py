"""`cmake --install` puts the package where the system's Python finds it
under the prefix, and covergrid-plot finds the package it was installed with."""

import os
import subprocess
import sys

import pytest


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", os.environ["COVERGRID_BUILD_DIR"], "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    return prefix


def clean_environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env.update(extra)
    return env


def test_import_after_install(prefix, tmp_path):
    site = prefix / "lib" / f"python{sys.version_info[0]}.{sys.version_info[1]}" / "site-packages"
    r = subprocess.run([sys.executable, "-c", "import covergrid; print(covergrid.__file__); "
                        "print(covergrid.density_of_covering(0.8, 1000, 10))"],
                       cwd=tmp_path, env=clean_environment(PYTHONPATH=str(site)), capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    location, density = r.stdout.split()
    assert location == str(site / "covergrid" / "__init__.py")
    assert float(density) > 1.76


def test_installed_plot_program(prefix, tmp_path):
    r = subprocess.run([str(prefix / "bin" / "covergrid-plot"), str(tmp_path)],
                       env=clean_environment(), capture_output=True, text=True)
    assert r.returncode == 1
    assert "nothing to plot" in r.stderr
