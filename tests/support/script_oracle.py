#!/usr/bin/env python3
"""Compares what bash started with the recipe `tesmari add --from` made of the same script.

    script_oracle.py FIXTURE FOLDER SERVER_FOLDER ARGV ENV BASE_ENV RECIPE WARNINGS

FOLDER is where the fixture started, SERVER_FOLDER where it started the server (a
relative program is found from there, a recipe's from FOLDER); ARGV and ENV are what the stub program recorded when bash started it (NUL-separated),
BASE_ENV the environment bash itself was given, RECIPE the written recipe and WARNINGS
what `add` printed. The server's command is read by its own rules, independently of the
import: its model, every flag with its value, and its environment. Each difference must be
declared by the fixture with a line

    # differs: KEY: TEXT

where KEY is "model", "binary", "flag NAME", "word WORD" or "env NAME", and TEXT is what
the import's warnings must say about it. Prints each fault and exits 1 when there is one.
"""
import os
import sys
import tomllib

# llama-server's short flags that the fixtures use, under their long names.
LLAMA_SHORT = {
    "-m": "model", "-c": "ctx-size", "-ngl": "n-gpu-layers", "-t": "threads",
    "-fa": "flash-attn", "-np": "parallel", "-b": "batch-size", "-ub": "ubatch-size",
    "-cb": "cont-batching", "-ctk": "cache-type-k", "-ctv": "cache-type-v", "-n": "n-predict",
    "-a": "alias", "-hf": "hf-repo", "-hfr": "hf-repo", "-hff": "hf-file", "-mm": "mmproj",
}
SHELL_VARIABLES = {"PWD", "OLDPWD", "SHLVL", "_"}
DEFAULT_PROGRAMS = {"llama.cpp": "llama-server"}


def is_number(word):
    try:
        float(word)
        return True
    except ValueError:
        return False


def flags_of(words, short=None):
    """The flags of a command's words as (name, value) pairs, and the other words."""
    flags, others = [], []
    at = 0
    while at < len(words):
        word = words[at]
        name = None
        if short and word.split("=", 1)[0] in short:
            name = short[word.split("=", 1)[0]]
        elif word.startswith("--") and len(word) > 2:
            name = word[2:].split("=", 1)[0]
        if name is None:
            others.append(word)
            at += 1
            continue
        if "=" in word:
            flags.append((name, word.split("=", 1)[1]))
            at += 1
        elif at + 1 < len(words) and (not words[at + 1].startswith("-") or is_number(words[at + 1])):
            flags.append((name, words[at + 1]))
            at += 2
        else:
            flags.append((name, True))
            at += 1
    return flags, others


def started(argv):
    """(kind, program, model, flags, other words) of the server command bash started."""
    program = argv[0].rsplit("/", 1)[-1]
    if program in ("vllm", "sglang", "vq", "ollama") and argv[1:2] == ["serve"]:
        kind = {"vllm": "vllm", "sglang": "sglang", "vq": "velquarin", "ollama": "ollama"}[program]
        if program == "vllm" and len(argv) > 2 and not argv[2].startswith("-"):
            flags, others = flags_of(argv[3:])
            return kind, argv[0], argv[2], flags, others
        flags, others = flags_of(argv[2:])
        values = dict(flags)
        names = {"vllm": ["model"], "ollama": ["model"]}.get(program, ["model-path", "model"])
        model = next((values[name] for name in names if name in values), "unknown")
        dropped = set(names) | ({"host", "port"} if program == "ollama" else set())
        return kind, argv[0], model, [f for f in flags if f[0] not in dropped], others
    if "llama-server" in program:
        flags, others = flags_of(argv[1:], LLAMA_SHORT)
        values = dict(flags)
        if "hf-repo" in values:
            model = "hf.co/" + values["hf-repo"] + (":" + values["hf-file"] if "hf-file" in values else "")
        else:
            model = values.get("model", "unknown")
        flags = [f for f in flags if f[0] not in ("model", "hf-repo", "hf-file")]
        return "llama.cpp", argv[0], model, flags, others
    if "trtllm-serve" in argv:
        at = argv.index("trtllm-serve") + 1
        at += argv[at:at + 1] == ["serve"]
        flags, others = flags_of(argv[at + 1:])
        # The daemon chooses where the server listens.
        return "trtllm", argv[0], argv[at], [f for f in flags if f[0] not in ("host", "port")], others
    if "mlx_vlm.server" in argv:
        flags, others = flags_of(argv[argv.index("mlx_vlm.server") + 1:])
        model = dict(flags).get("model", "unknown")
        return "mlx-vlm", argv[0], model, [f for f in flags if f[0] != "model"], others
    if program == "lms":
        rest = argv[2:] if argv[1:2] == ["load"] else argv[3:]
        flags, others = flags_of(rest)
        model = others.pop(0) if others and argv[1:2] == ["load"] else "unknown"
        # The daemon answers lms's questions and chooses its address itself.
        return "lms", argv[0], model, [f for f in flags if f[0] not in ("host", "port", "bind", "yes")], \
            [word for word in others if word != "-y"]
    raise SystemExit(f"the oracle does not know the program {argv[0]}")


def same_value(bash, recipe):
    if bash is True or recipe is True:
        return bash is True and recipe is True
    if isinstance(recipe, (int, float)) and not isinstance(recipe, bool):
        return is_number(bash) and float(bash) == float(recipe)
    return str(recipe) == bash


def environment(path):
    with open(path, "rb") as file:
        entries = file.read().split(b"\0")
    out = {}
    for entry in entries:
        if b"=" in entry:
            name, value = entry.decode().split("=", 1)
            out[name] = value
    return out


def main():
    fixture, folder, server_folder, argv_path, env_path, base_path, recipe_path, warnings_path = \
        sys.argv[1:9]
    with open(argv_path, "rb") as file:
        argv = [word.decode() for word in file.read().split(b"\0")[:-1]]
    with open(recipe_path, "rb") as file:
        recipe = tomllib.load(file)
    with open(warnings_path) as file:
        warnings = file.read()
    declared = {}
    with open(fixture) as file:
        for line in file:
            if line.startswith("# differs: "):
                key, _, text = line[len("# differs: "):].rstrip("\n").partition(": ")
                declared[key] = text

    differences = {}
    kind, program, model, flags, others = started(argv)
    if model != recipe["model"]:
        differences["model"] = f"bash: {model!r}, recipe: {recipe['model']!r}"
    # The program: a recipe without one runs the kind's program from PATH.
    env, base = environment(env_path), environment(base_path)
    binary = recipe.get("binary")
    if kind == "llama.cpp":
        ran = os.path.normpath(os.path.join(server_folder, program))
        on_path = "/" not in program or os.path.dirname(program) in base["PATH"].split(":")
        by_name = on_path and os.path.basename(program) == DEFAULT_PROGRAMS[kind]
        if binary is None:
            same = by_name
        else:
            same = os.path.normpath(os.path.join(folder, binary)) == ran
        if not same:
            differences["binary"] = f"bash ran {program!r}, recipe: {binary!r}"
    args = dict(recipe.get("args", {}))
    for name, value in dict(flags).items():
        if name not in args:
            differences[f"flag {name}"] = f"bash: {value!r}, not in the recipe"
        elif not same_value(value, args.pop(name)):
            differences[f"flag {name}"] = f"bash: {value!r}, recipe: {recipe['args'][name]!r}"
    for name, value in args.items():
        differences[f"flag {name}"] = f"only in the recipe: {value!r}"
    for word in others:
        differences[f"word {word}"] = "a word bash passed that the recipe has no place for"

    started_env = {name: value for name, value in env.items()
                   if name not in SHELL_VARIABLES and not name.startswith("ORACLE_")
                   and base.get(name) != value}
    recipe_env = dict(recipe.get("env", {}))
    for name, prefix in recipe.get("env-prepend", {}).items():
        recipe_env[name] = prefix + (":" + base[name] if base.get(name) else "")
        # "/a:$X" with X unset gives bash "/a:", whose empty last folder the daemon leaves out.
        if not base.get(name) and name in started_env:
            started_env[name] = started_env[name].rstrip(":")
    for name in sorted(set(started_env) | set(recipe_env)):
        if started_env.get(name) != recipe_env.get(name):
            differences[f"env {name}"] = f"bash: {started_env.get(name)!r}, recipe: {recipe_env.get(name)!r}"

    faults = []
    for key, what in differences.items():
        if key not in declared:
            faults.append(f"{key} differs and no warning is declared for it: {what}")
        elif declared[key] not in warnings:
            faults.append(f"{key} differs ({what}) but the warnings do not say {declared[key]!r}")
    for key in declared:
        if key not in differences:
            faults.append(f"{key} is declared to differ but does not")
    for fault in faults:
        print(f"{fixture}: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
