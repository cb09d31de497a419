#!/usr/bin/env bash
# Builds tesmari into build-profiled/ (or the folder given as $BUILD_DIR), optimised by a
# profile of its own proxying: an instrumented build in <folder>-training serves a short
# training load (bench/train_profile.py) in front of the fake back-end, then the Release
# build in <folder> lays out and inlines its code by the profile that run wrote, across
# translation units (link-time optimisation, which only pays off with the profile). The
# training needs the benchmark tools (scripts/setup.sh installs them) and takes about a
# minute; it is skipped while the instrumented program stays the same. The fake back-end
# comes from $FAKE_BACKEND when set, else from a plain Release build in <folder>-fake.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-profiled}
training_dir=$build_dir-training
profile=$(realpath -m "$training_dir")/profile  # absolute: the compiler runs in the build folder

fake=${FAKE_BACKEND:-}
if [ -z "$fake" ]; then
  BUILD_DIR=$build_dir-fake BUILD_TYPE=Release BUILD_TARGET=fake_backend scripts/build.sh
  fake=$build_dir-fake/tests/fake_backend
fi

echo "== the instrumented build ($training_dir)"
BUILD_DIR=$training_dir BUILD_TYPE=Release BUILD_TARGET=tesmari scripts/build.sh \
  -DTESMARI_BUILD_TESTS=OFF -DTESMARI_PROFILE_GENERATE="$profile" -DTESMARI_PROFILE_USE=

# The profile belongs to one instrumented program: a new one starts from an empty folder,
# as its counters would otherwise add up with the last run's. A profile folder removed by
# hand is trained again too, since the optimised build does not warn about a missing one.
stamp=$training_dir/profile.stamp
program_sum=$(sha256sum "$training_dir/tesmari" | cut -d' ' -f1)
if [ ! -d "$profile" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$program_sum" ]; then
  echo "== the training run"
  rm -rf "$profile" "$stamp"
  python3 bench/train_profile.py --tesmari "$training_dir/tesmari" --fake "$fake"
  echo "$program_sum" >"$stamp"
  # The objects built with the last profile do not know it changed.
  if [ -f "$build_dir/build.ninja" ]; then cmake --build "$build_dir" --target clean; fi
fi

echo "== the profile-guided build ($build_dir)"
BUILD_DIR=$build_dir BUILD_TYPE=Release BUILD_TARGET=tesmari scripts/build.sh \
  -DTESMARI_BUILD_TESTS=OFF -DTESMARI_PROFILE_GENERATE= -DTESMARI_PROFILE_USE="$profile" \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON
