#!/usr/bin/env python3
"""Checks what installing qel puts on a machine.

usage: check_install.py install <build directory> <source directory>
       check_install.py package <build directory> <source directory>

install: `cmake --install` into a temporary prefix must put exactly the expected files there (the
interpreter, the man page, the manual, the examples and the editor files), and the installed
interpreter must run an installed example as the test suite expects.

package: `cpack -G DEB` must make a Debian package with the expected control fields and exactly the
expected files under /usr; dpkg must install it into a scratch root (never onto this machine), the
interpreter must run from there, every package it depends on must be one this machine has, and
removing it must leave nothing behind.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile


def expected_files(source):
    """Paths relative to the prefix."""
    files = ["bin/qel", "share/man/man1/qel.1", "share/doc/qel/README.md",
             "share/vim/vimfiles/syntax/qel.vim", "share/vim/vimfiles/ftdetect/qel.vim",
             "share/nano/qel.nanorc"]
    docs = os.path.join(source, "docs")
    for page in glob.glob(os.path.join(docs, "**", "*.md"), recursive=True):
        files.append("share/doc/qel/manual/" + os.path.relpath(page, docs))
    for example in glob.glob(os.path.join(source, "examples", "*.qel")):
        files.append("share/doc/qel/examples/" + os.path.basename(example))
    return sorted(files)


def files_under(root):
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def compare(what, expected, actual, problems):
    missing = sorted(set(expected) - set(actual))
    extra = sorted(set(actual) - set(expected))
    if missing:
        problems.append(f"{what} lacks: {', '.join(missing)}")
    if extra:
        problems.append(f"{what} has files it should not: {', '.join(extra)}")


def run_example(prefix, source, problems):
    """The installed interpreter runs the installed primes example as the examples test expects."""
    qel = os.path.join(prefix, "bin", "qel")
    script = os.path.join(prefix, "share", "doc", "qel", "examples", "primes.qel")
    with open(os.path.join(source, "tests", "examples", "primes.out")) as f:
        expected = f.read()
    p = subprocess.run([qel, script], capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    if p.returncode != 0 or p.stdout != expected:
        problems.append(f"the installed qel ran primes.qel with status {p.returncode} and output:\n{p.stdout}")


def check_install(build, source, problems):
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        compare("the installation", expected_files(source), files_under(prefix), problems)
        run_example(prefix, source, problems)


def check_package(build, source, problems):
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["cpack", "-G", "DEB", "-B", work, "--config", os.path.join(build, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        debs = glob.glob(os.path.join(work, "*.deb"))
        if len(debs) != 1:
            problems.append(f"cpack made {len(debs)} packages")
            return
        deb = debs[0]

        def field(name):
            return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                                  check=True).stdout.strip()

        version = subprocess.run([os.path.join(build, "qel"), "-v"], capture_output=True, text=True).stdout.strip()
        for name, value in (("Package", "qel"), ("Version", version), ("Section", "interpreters")):
            if field(name) != value:
                problems.append(f"package field {name} is {field(name)!r}, expected {value!r}")
        depends = [d.strip().split(" ")[0] for d in field("Depends").split(",") if d.strip()]
        if "libc6" not in depends:
            problems.append(f"the package does not depend on the C library: {depends}")
        for package in depends:
            if subprocess.run(["dpkg-query", "-W", package], capture_output=True).returncode != 0:
                problems.append(f"the package depends on {package}, which this machine does not have")

        listed = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
        files = sorted(line.split()[-1][len("./usr/"):] for line in listed.splitlines() if line.startswith("-"))
        compare("the package", expected_files(source), files, problems)

        # A scratch root with an empty package database: dependencies are known to be missing there.
        root = os.path.join(work, "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for sub in ("info", "updates"):
            os.makedirs(os.path.join(admin, sub))
        open(os.path.join(admin, "status"), "w").close()
        dpkg = ["dpkg", f"--root={root}", f"--admindir={admin}", "--force-not-root", "--force-depends",
                "--force-script-chrootless", "--log=/dev/null"]
        p = subprocess.run(dpkg + ["-i", deb], capture_output=True, text=True)
        if p.returncode != 0:
            problems.append(f"dpkg could not install the package:\n{p.stdout}{p.stderr}")
            return
        compare("the installed package", expected_files(source), files_under(os.path.join(root, "usr")), problems)
        run_example(os.path.join(root, "usr"), source, problems)
        p = subprocess.run(dpkg + ["-r", "qel"], capture_output=True, text=True)
        left = files_under(os.path.join(root, "usr"))
        if p.returncode != 0 or left:
            problems.append(f"removing the package failed or left files: {p.stderr} {left}")


def main():
    mode, build, source = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
    problems = []
    if mode == "package" and (shutil.which("dpkg-deb") is None or shutil.which("dpkg-shlibdeps") is None):
        print("dpkg-deb and dpkg-shlibdeps (dpkg-dev) are needed")
        return 1
    {"install": check_install, "package": check_package}[mode](build, source, problems)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
