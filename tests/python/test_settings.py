"""settings(): each key with the kind of value a run uses, the design keys
Covering, Lattice and Search as their texts, Coverage and Spindowns as numbers."""

import covergrid as cg
import pytest

from conftest import write_settings

CASES = {
    "defaults": ({}, {"Covering": "Metric", "Lattice": "Standard", "Coverage": 1.0, "SaveGrid": True,
                      "Chop": False, "Search": "AllSky", "NfftExpLength": 20, "CovarianceMin": 0.75,
                      "Spindowns": 1}),
    "set": (dict(Covering="Exact", Lattice="Thin", Coverage="0.95", SaveGrid="False", Chop="True",
                 NfftExpLength=17, CovarianceMin=0.5),
            {"Covering": "Exact", "Lattice": "Thin", "Coverage": 0.95, "SaveGrid": False, "Chop": True,
             "NfftExpLength": 17, "CovarianceMin": 0.5}),
    "directed": (dict(Search="Directed", Spindowns="3"), {"Search": "Directed", "Spindowns": 3}),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_values_and_kinds(tmp_path, name):
    entries, expected = CASES[name]
    write_settings(tmp_path, **entries)
    s = cg.settings(tmp_path / "grid.ini")
    assert len(s) == 26
    for key, value in expected.items():
        assert s[key] == value and type(s[key]) is type(value), key
