#!/usr/bin/env python3
"""Checks the include structure of the product against the layer map.

The layers, their folders and what each may use are read from the root
CMakeLists.txt (vell_add_layer / vell_add_header_layer with DIR, DEPS and
EXCLUDE). A file belongs to the layer whose folder is the longest prefix of
its path. Reported, each on one line:
  - an include of a file in a layer that is not the includer's own and not
    below it in the link lines;
  - an include knot: modules (a header taken with its source) that include
    each other in a loop;
  - a file in a sub-folder of engine/input that includes the entry at the top
    of engine/input (the entry sits above everything else in the folder);
  - a file that reaches a third-party header (directly or through the
    product's headers) of a library its layer neither links itself
    (VELL_LIBS_<layer> or VELL_PRIVATE_LIBS_<layer> in cmake/VellLayers.cmake)
    nor gets from a lower layer's public libraries (VELL_LIBS_<layer>).
Exits 1 when anything is reported. Usage: check_includes.py [ROOT]
"""
import collections
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
SKIP = ("tests", "bench", "fuzz", "tools", "cmake", "build", ".git", "out")
ENTRY_FOLDER = "engine/input"
# Third-party header prefixes and the library targets that provide them.
THIRD_PARTY = (("libraw/", "vell::libraw"), ("lcms2", "vell::lcms2"), ("tiff", "vell::tiff"),
               ("png.h", "vell::png"), ("jpeglib.h", "vell::jpeg"), ("zlib.h", "vell::zlib"),
               ("OpenColorIO/", "vell::ocio"), ("opencv2/", "vell::opencv"), ("CL/", "vell::opencl"),
               ("openssl/", "vell::crypto"), ("OpenEXR/", "vell::openexr"), ("Imath/", "vell::openexr"),
               ("avif/", "vell::avif"), ("libheif/", "vell::heif"))


def read_layers():
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    text = re.sub(r"#.*", "", text)
    layers = {}
    for m in re.finditer(r"vell_add_(?:header_)?layer\(([^)]*)\)", text):
        words = m.group(1).split()
        name, key, current = "vell_" + words[0], None, {"DIR": None, "DEPS": [], "EXCLUDE": []}
        for w in words[1:]:
            if w in ("DIR", "DEPS", "EXCLUDE"):
                key = w
            elif key == "DIR":
                current["DIR"] = w
            elif key:
                current[key].append(w)
        layers[name] = current
    return layers


def read_libraries():
    text = re.sub(r"#.*", "", open(os.path.join(ROOT, "cmake", "VellLayers.cmake")).read())
    public, private = collections.defaultdict(set), collections.defaultdict(set)
    for m in re.finditer(r"set\(VELL_(PRIVATE_)?LIBS_(\w+)\s+([^)]*)\)", text):
        (private if m.group(1) else public)["vell_" + m.group(2)].update(m.group(3).split())
    return public, private


def library_of(header):
    return next((lib for prefix, lib in THIRD_PARTY if header.startswith(prefix)), None)


def transitive(layers):
    closure = {}

    def walk(name, seen):
        for dep in layers.get(name, {}).get("DEPS", []):
            if dep not in seen:
                seen.add(dep)
                walk(dep, seen)
        return seen

    for name in layers:
        closure[name] = walk(name, set())
    return closure


def main():
    layers = read_layers()
    below = transitive(layers)
    folders = sorted(((v["DIR"].rstrip("/") + "/", k) for k, v in layers.items() if v["DIR"]),
                     key=lambda p: -len(p[0]))

    def layer_of(path):
        return next((name for folder, name in folders if path.startswith(folder)), None)

    files = []
    for dirpath, dirnames, filenames in os.walk(ROOT):
        rel = os.path.relpath(dirpath, ROOT)
        dirnames[:] = [d for d in dirnames if not (rel == "." and d.startswith(SKIP))]
        for f in filenames:
            if f.endswith((".h", ".cpp", ".c", ".mm")):
                files.append(os.path.normpath(os.path.join(rel, f)))
    present = set(files)
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    system_include = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)
    public_libs, private_libs = read_libraries()
    reachable_libs = {name: public_libs[name] | private_libs[name] |
                      set().union(*(public_libs[d] for d in below.get(name, set())))
                      for name in layers}
    direct_libs, file_edges = {}, collections.defaultdict(set)
    module = lambda p: os.path.splitext(p)[0]
    edges = collections.defaultdict(set)
    problems = []
    for f in sorted(files):
        text = open(os.path.join(ROOT, f), errors="ignore").read()
        direct_libs[f] = {lib for lib in map(library_of, system_include.findall(text)) if lib}
        for target in include.findall(text):
            hit = next((c for c in (target, os.path.normpath(os.path.join(os.path.dirname(f), target)))
                        if c in present), None)
            if hit is None:
                continue
            file_edges[f].add(hit)
            if module(hit) != module(f):
                edges[module(f)].add(module(hit))
            src, dst = layer_of(f), layer_of(hit)
            if src and dst and src != dst and dst not in below.get(src, set()):
                problems.append(f"layer: {f} ({src}) includes {hit} ({dst})")
            if (f.startswith(ENTRY_FOLDER + "/") and os.path.dirname(f) != ENTRY_FOLDER and
                    os.path.dirname(hit) == ENTRY_FOLDER):
                problems.append(f"entry: {f} includes the entry file {hit}")

    reached = {}

    def libraries_reached(f, seen):
        if f in reached:
            return reached[f]
        seen.add(f)
        libs = set(direct_libs.get(f, ()))
        for hit in file_edges.get(f, ()):
            if hit not in seen:
                libs |= libraries_reached(hit, seen)
        reached[f] = libs
        return libs

    for f in sorted(files):
        layer = layer_of(f)
        if layer is None:
            continue
        for lib in sorted(libraries_reached(f, set()) - reachable_libs[layer]):
            problems.append(f"library: {f} ({layer}) reaches {lib}, which its layer does not link")

    index, low, stack, on_stack, counter = {}, {}, [], set(), [0]
    sys.setrecursionlimit(100000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                problems.append(f"knot of {len(component)}: {', '.join(sorted(component))}")

    for v in sorted({module(f) for f in files}):
        if v not in index:
            visit(v)
    for p in problems:
        print(p)
    print(f"{len(files)} files, {sum(len(e) for e in edges.values())} module includes, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
