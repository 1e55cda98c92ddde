"""Builds the package xelpxi: the Python files, and the extension xelpxi._core with the libraries it
needs (xelpxi/_lib/) and the simulated chassis (xelpxi/_lib/sim/), which CMake builds from the
project's sources for the interpreter that runs the build (python/CMakeLists.txt).

Settings (environment):
    XELPXI_CMAKE_BUILD_DIR   a configured CMake build folder of the project to take the extension
                             from (built there for its own interpreter); by default a folder of
                             setuptools' build is configured for this interpreter
    XELPXI_NO_SIMULATOR=1    leave the simulated chassis out (a station with a vendor's VISA)
    CMAKE_BUILD_PARALLEL_LEVEL   build jobs (default: every core)
"""

import fcntl
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(XelPxi VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    """The extension xelpxi._core, built by CMake."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = os.environ.get("XELPXI_CMAKE_BUILD_DIR")
        if not build_dir:
            build_dir = str(pathlib.Path(self.build_temp).resolve() / "cmake")
            self._configure(build_dir)
        cmake = shutil.which("cmake") or "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        shutil.rmtree(package / "_lib", ignore_errors=True)  # nothing of an earlier build stays
        components = ["python"] + ([] if os.environ.get("XELPXI_NO_SIMULATOR") == "1" else ["python_simulator"])
        # One build at a time in the CMake folder (its build tool keeps logs there, and an install
        # writes its manifest there), also when two wheels are built from it at once.
        with open(pathlib.Path(build_dir) / "python-wheel.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            subprocess.run([cmake, "--build", build_dir, "--target", "xelpxi_python", "-j", jobs], check=True)
            for component in components:
                subprocess.run([cmake, "--install", build_dir, "--component", component,
                                "--prefix", str(package.parent)], check=True, stdout=subprocess.DEVNULL)
        _resolve_links(package / "_lib")

    def _configure(self, build_dir):
        arguments = ["-S", str(ROOT), "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                     "-DXELPXI_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja") and not (pathlib.Path(build_dir) / "CMakeCache.txt").exists():
            arguments += ["-G", "Ninja"]
        if shutil.which("ccache"):
            arguments += ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
        subprocess.run([shutil.which("cmake") or "cmake", *arguments], check=True, stdout=subprocess.DEVNULL)


def _resolve_links(folder):
    """A wheel holds no symbolic links: each library goes in once, under the name it is loaded by
    (libXelPxi.so.1, not libXelPxi.so.1.0.N)."""
    for link in sorted(folder.rglob("*")):
        if link.is_symlink():
            target = link.resolve()
            link.unlink()
            shutil.move(str(target), str(link))


options = {}
setuptools_folder = None
if os.environ.get("XELPXI_CMAKE_BUILD_DIR"):
    # Built from a build folder: setuptools' own files go there too, not into the source tree, in a
    # folder of this run's own (removed after), so that runs at the same time (the package's tests
    # twice, or beside a pip wheel) do not build into one another's files.
    build_folder = pathlib.Path(os.environ["XELPXI_CMAKE_BUILD_DIR"]).resolve()
    setuptools_folder = tempfile.mkdtemp(prefix="python-setuptools-", dir=build_folder)
    options = {"build": {"build_base": setuptools_folder}, "egg_info": {"egg_base": setuptools_folder}}

try:
    setup(
        version=project_version(),
        ext_modules=[CMakeExtension("xelpxi._core")],
        cmdclass={"build_ext": CMakeBuild},
        options=options,
        zip_safe=False,
    )
finally:
    if setuptools_folder:
        shutil.rmtree(setuptools_folder, ignore_errors=True)
