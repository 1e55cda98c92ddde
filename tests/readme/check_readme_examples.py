"""Builds and runs the README's example programs (C, C++ and Python) on the
build tree's simulated chassis, so that the README stays true.

    check_readme_examples.py README.md BUILD_DIR SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

readme, build, source = sys.argv[1:4]
text = open(readme, encoding="utf-8").read()


def section(heading):
    """The text of a README section, from its heading to the next one of its level."""
    level = heading.split(" ")[0]
    start = text.index(heading + "\n")
    rest = text[start + len(heading):]
    ends = [m.start() for m in re.finditer(r"^#{1,%d} " % len(level), rest, re.M)]
    return rest[: ends[0]] if ends else rest


def block(heading, language):
    found = re.findall(r"^```%s\n(.*?)^```" % re.escape(language), section(heading), re.S | re.M)
    if not found:
        sys.exit(f"README: no ```{language} block under '{heading}'")
    return found[0]


env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(build, "lib"), XELSIM_SHARED="",
           PYTHONPATH=os.path.join(build, "python"))
failures = 0
with tempfile.TemporaryDirectory() as scratch:
    cases = [
        ("### Connect a path on each kind of card (C)", "c", "example.c",
         ["cc", "-std=c11", "-I" + os.path.join(source, "include")]),
        ("## The C++ signal layer", "cpp", "example.cpp",
         ["c++", "-std=c++17", "-I" + os.path.join(source, "include")]),
    ]
    for heading, language, name, compiler in cases:
        path = os.path.join(scratch, name)
        open(path, "w").write(block(heading, language))
        program = path + ".bin"
        build_cmd = compiler + [path, "-L" + os.path.join(build, "lib"), "-lxelpxi++", "-lXelPxi", "-o", program]
        steps = [build_cmd, [program]]
        for step in steps:
            result = subprocess.run(step, env=env, capture_output=True, text=True)
            if result.returncode != 0:
                failures += 1
                print(f"FAILED: {heading}: {' '.join(step)}\n{result.stdout}{result.stderr}")
                break
        else:
            print(f"passed: {heading}")
    python = block("## Python", "python")
    result = subprocess.run([sys.executable, "-c", python], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        failures += 1
        print(f"FAILED: ## Python\n{result.stdout}{result.stderr}")
    else:
        print("passed: ## Python")

print(f"{3 - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
