"""cmake --install puts exactly the files that posix.cmake lists under the prefix, no
more and no fewer."""

from from_scratch import run


def test_installs_exactly_its_files(option, tmp_path):
    prefix = tmp_path / "prefix"
    run([option("cmake"), "--install", option("build"), "--config", option("config"), "--prefix", prefix])
    installed = {str(path.relative_to(prefix)) for path in prefix.rglob("*") if not path.is_dir()}
    wanted = set(option("installed"))
    assert installed == wanted, f"missing: {sorted(wanted - installed)}; not wanted: {sorted(installed - wanted)}"
