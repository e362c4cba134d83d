#!/usr/bin/env python3
"""The layer check fails on uses it must see: a copy of the tree passes, then one planted use at a time
(an include in either form, also through "..", or in a file that is neither .h nor .cpp; a link by alias or by
target name; a source of another folder listed in a library; a use against the order of engine's sub-folders)
must fail and be named."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(sys.argv[1]).resolve()
check = root / "scripts" / "check-layers"
LAYERS = ["platform", "model", "whisper", "engine", "records", "core", "ui", "hud", "onboarding", "control", "shell"]


def copy_tree(target: pathlib.Path):
    for layer in LAYERS:
        for path in (root / layer).rglob("*"):
            if path.is_file() and (path.suffix in {".h", ".cpp"} or path.name == "CMakeLists.txt"):
                destination = target / path.relative_to(root)
                destination.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(path, destination)


def run(tree: pathlib.Path):
    result = subprocess.run([sys.executable, str(check), "--root", str(tree)], capture_output=True, text=True)
    return result.returncode, result.stdout


PLANTS = [
    ("platform/Text.h", '#include "core/AppState.h"\n', "includes core/AppState.h"),
    ("platform/Text.h", "#include <core/AppState.h>\n", "includes core/AppState.h"),
    ("model/SessionModels.h", "#include <hud/HUDView.h>\n", "includes hud/HUDView.h"),
    ("platform/CMakeLists.txt", "target_link_libraries(ostrevane_platform PRIVATE ostrevane::core)\n", "links ostrevane::core"),
    ("platform/CMakeLists.txt", "target_link_libraries(ostrevane_platform PRIVATE ostrevane_core)\n", "links ostrevane::core"),
    ("onboarding/CMakeLists.txt", "target_link_libraries(ostrevane_onboarding PRIVATE ostrevane_control)\n",
     "links ostrevane::control"),
    # ".." at the start of an include (from the including file's folder) and in its middle (from the root).
    ("platform/Text.h", '#include "../core/AppState.h"\n', "platform/Text.h: includes ../core/AppState.h"),
    ("engine/audio/LevelMeter.h", '#include "../../hud/HUDView.h"\n', "includes ../../hud/HUDView.h"),
    ("platform/Text.h", '#include "platform/../core/AppState.h"\n', "includes platform/../core/AppState.h"),
    ("model/SessionModels.h", "#include <model/../ui/Theme.h>\n", "includes model/../ui/Theme.h"),
    # Files that are neither .h nor .cpp are read too.
    ("platform/TextExtras.hpp", '#include "core/AppState.h"\n', "platform/TextExtras.hpp: includes core/AppState.h"),
    ("records/ReportTables.cc", "#include <hud/HUDView.h>\n", "records/ReportTables.cc: includes hud/HUDView.h"),
    # A source of another folder compiled into a library of this one.
    ("platform/CMakeLists.txt", "target_sources(ostrevane_platform PRIVATE ${PROJECT_SOURCE_DIR}/core/AppState.cpp)\n",
     "platform/CMakeLists.txt: lists core/AppState.cpp"),
    ("model/CMakeLists.txt", "ostrevane_add_library(modelextras SOURCES ../core/SessionController.cpp)\n",
     "model/CMakeLists.txt: lists core/SessionController.cpp"),
    ("engine/llm/CMakeLists.txt", "target_sources(ostrevane_llm PRIVATE ../cues/Prompts.cpp)\n",
     "engine/llm/CMakeLists.txt: lists engine/cues/Prompts.cpp"),
    # The order of engine's own sub-folders: audio, llm, transcription, cues, then the pipeline on top.
    ("engine/llm/LLMClient.h", '#include "engine/cues/Prompts.h"\n',
     "includes engine/cues/Prompts.h (engine/llm may not use engine/cues)"),
    ("engine/transcription/TranscriptStore.h", '#include "engine/MeetingPipeline.h"\n',
     "includes engine/MeetingPipeline.h (engine/transcription may not use engine)"),
    # The views reach the pipeline through core, never its header: not directly, not through a core header.
    ("hud/HUDView.h", '#include "engine/MeetingPipeline.h"\n', "hud/HUDView.h: includes engine/MeetingPipeline.h"),
    ("core/SessionController.h", '#include "engine/SessionFactory.h"\n',
     "reaches engine/SessionFactory.h through core/SessionController.h -> engine/SessionFactory.h"),
    ("engine/audio/CMakeLists.txt", "target_link_libraries(ostrevane_audio PRIVATE ostrevane::transcription)\n",
     "links ostrevane::transcription (engine/audio may not use engine/transcription)"),
]

failures = []
with tempfile.TemporaryDirectory() as folder:
    clean = pathlib.Path(folder) / "clean"
    copy_tree(clean)
    code, output = run(clean)
    if code != 0:
        failures.append(f"the unplanted copy fails:\n{output}")
    for index, (file, line, named) in enumerate(PLANTS):
        tree = pathlib.Path(folder) / f"plant{index}"
        shutil.copytree(clean, tree)
        with open(tree / file, "a", encoding="utf-8") as planted:
            planted.write(line)
        code, output = run(tree)
        if code != 1 or named not in output:
            failures.append(f"planting {line.strip()!r} in {file}: exit {code}, output:\n{output}")

for failure in failures:
    print(failure)
print(f"{len(PLANTS) + 1 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
