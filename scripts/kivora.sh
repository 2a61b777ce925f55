#!/usr/bin/env bash
# One entry point for setting up, building, testing and running the plug-in.
#   scripts/kivora.sh setup   install the Debian packages the build needs
#   scripts/kivora.sh test    setup, build and run every test, plainly and under ASan/UBSan, then
#                             under ThreadSanitizer
#   scripts/kivora.sh run     setup, build and run the host simulator on the bundled samples
#   scripts/kivora.sh build   setup and build (plain) only
#   scripts/kivora.sh snapshots  re-render data/pages/*.html in headless Chromium; fails when a
#                                committed page description differs (needs chromium and Node.js)
#   scripts/kivora.sh eval [CORPUS]  render the annotated real pages of CORPUS (default:
#                                ../shared/corpus, or $KIVORA_CORPUS) in headless Chromium, run one
#                                detection of each through the module and score it (in build/corpus)
#   scripts/kivora.sh render [DIR]  draw every resource page in headless Chromium into PNG files
#                                (default DIR: build/render), one per infobar section and toolbar
#                                state, for a person to look at (needs chromium)
#   scripts/kivora.sh popups DIR  open each popup the simulator can open and draw its page into
#                                DIR/NAME.png at the popup's size (needs chromium)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 4)

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libjsoncpp-dev libicu-dev libpcre2-dev libssl-dev libsqlite3-dev zlib1g-dev libpng-dev libgumbo-dev
)

setup() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() {  # build DIR [extra cmake args]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {  # run_tests DIR [ctest args]
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

# The tests under ASan/UBSan. LeakSanitizer's tracer, which stops the threads for the leak check at
# exit, now and then crashes by itself ("Tracer caught signal 11"), a fault of the sanitizer's: a
# test that failed that way, and only such a test, runs once more. Any other failure fails the run.
run_sanitized_tests() {  # run_sanitized_tests DIR
  local dir=$1 log="$1/Testing/Temporary" name failed=()
  run_tests "$dir" && return 0
  [ -f "$log/LastTestsFailed.log" ] || return 1
  while IFS= read -r name; do failed+=("${name#*:}"); done <"$log/LastTestsFailed.log"
  [ ${#failed[@]} -gt 0 ] || return 1
  for name in "${failed[@]}"; do
    awk -v test="$name" '$0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == test { on = 1; next }
                         on && $0 ~ "^\"" && index($0, "\"" test "\" end time:") == 1 { exit }
                         on' "$log/LastTest.log" |
      grep -q "LeakSanitizer has encountered a fatal error" || return 1
  done
  echo "LeakSanitizer's tracer crashed in: ${failed[*]}; running them once more."
  run_tests "$dir" --rerun-failed
}

# Whether an instrumented program of DIR starts: ThreadSanitizer refuses to on kernels that place
# mappings where it wants its shadow memory (vm.mmap_rnd_bits above 28, with this compiler).
tsan_starts() {  # tsan_starts DIR [command prefix]
  local dir=$1; shift
  "$@" "$dir/tests/platform_tests" --gtest_list_tests >/dev/null 2>&1
}

# The tests that start threads under ThreadSanitizer: the programs labelled "threads" and every
# suite named *Stress*. CI must catch races, so a machine where ThreadSanitizer cannot start fails
# the run instead of skipping it.
run_tsan_tests() {  # run_tsan_tests DIR
  local dir=$1 prefix=()
  if ! tsan_starts "$dir"; then
    prefix=(setarch "$(uname -m)" -R)  # without address randomisation the mappings stay clear
    if ! command -v setarch >/dev/null || ! tsan_starts "$dir" "${prefix[@]}"; then
      echo "error: ThreadSanitizer cannot start on this machine, not even under 'setarch -R';" >&2
      echo "       lower the mmap randomisation (sudo sysctl vm.mmap_rnd_bits=28) and run again." >&2
      "$dir/tests/platform_tests" --gtest_list_tests 2>&1 | head -5 >&2 || true
      exit 1
    fi
    echo "ThreadSanitizer runs under 'setarch -R' on this machine."
  fi
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  "${prefix[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L threads --no-tests=error
  # A Stress suite in a program without the label (none today) still runs.
  if ctest --test-dir "$dir" -N -R Stress -LE threads | grep -q "Total Tests: [1-9]"; then
    "${prefix[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" -R Stress -LE threads
  fi
}

# One PNG per view of a resource page: the page with one attribute of one element set as the
# plug-in would set it.
render_view() {  # render_view PAGE ELEMENT_ID ATTRIBUTE VALUE PNG WIDTHxHEIGHT
  local page=$1 id=$2 attribute=$3 value=$4 png=$5 size=$6 view
  view=$(mktemp --suffix=.html)
  sed -E "s/(id=\"$id\"[^>]* $attribute=)\"[^\"]*\"/\1\"$value\"/" "$page" >"$view"
  chromium --headless --disable-gpu --no-sandbox --hide-scrollbars --window-size="${size/x/,}" \
    --screenshot="$png" "file://$view" >/dev/null 2>&1
  rm -f "$view"
  echo "$png"
}

render() {  # render DIR
  local out=$1 page name section state
  mkdir -p "$out"
  for page in "$root"/data/resources/kvdInfobar*.html; do
    name=$(basename "$page" .html)
    for section in $(grep -o 'section="[^"]*"' "$page" | sed -E 's/section="([^"]*)"/\1/' | tr ' ' '\n' | sort -u); do
      render_view "$page" InfobarContainer type "$section" "$out/$name-$section.png" 1280x48
    done
  done
  for page in "$root"/data/resources/kvdToolbar*.html; do
    name=$(basename "$page" .html)
    for state in loggedin loggedout novault; do
      render_view "$page" idKivoraButton state "$state" "$out/$name-$state.png" 320x40
    done
  done
}

# The page-snapshot tool's own packages and a Chromium to drive.
snapshot_setup() {
  packages=(chromium)  # Node.js and npm only when the machine has none of its own
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
  setup
  (cd "$root/tools/page-snapshot" && npm ci --silent --no-audit --no-fund)
}

# The corpus is unpacked, rendered and scored in the build folder only; renderings are cached by
# the digest of each page, so a second run renders only what changed.
evaluate() {  # evaluate CORPUS_DIR
  local corpus=$1 out="$root/build/corpus"
  local archive="$corpus/formasaurus-dev.tar.xz"
  if [ ! -f "$archive" ]; then
    echo "error: no corpus at $archive (give its folder, or set KIVORA_CORPUS)" >&2
    exit 2
  fi
  mkdir -p "$out"
  if [ ! -f "$out/formasaurus-dev/index.json" ] || [ "$archive" -nt "$out/formasaurus-dev/index.json" ]; then
    echo "Unpacking $archive"
    tar -xJf "$archive" -C "$out"
    touch "$out/formasaurus-dev/index.json"
  fi
  local index="$out/formasaurus-dev/index.json"
  "$root/build/tools/kivora-eval/kivora-eval" list "$index" "$out/formasaurus-dev" >"$out/pages.tsv"
  rm -f "$out"/pages/*.json
  node "$root/tools/page-snapshot/snapshot.js" --batch "$out/pages.tsv" "$out/pages"
  echo "Analysing the rendered pages"
  "$root/build/tools/kivora-host/kivora-host" analyze "$out/pages" --root "$out/machine" \
    >"$out/detections.jsonl" 2>"$out/analyze.log" || { tail -5 "$out/analyze.log" >&2; exit 1; }
  "$root/build/tools/kivora-eval/kivora-eval" score "$index" "$out/detections.jsonl" --json "$out/eval.json"
  echo "Written: $out/eval.json"
}

# One PNG per popup the simulator can open, at the popup's own size, drawn from the page the
# popup shows (written by kivora-host --popup-html) with the renderer of the band pages.
popups() {  # popups DIR
  local out=$1 host="$root/build/tools/kivora-host/kivora-host" name page size
  mkdir -p "$out/html"
  for name in main intro save-login login-list fill-assistant; do
    # Each popup opens where its caller offers it: the save-login popup from the bar of a login
    # the vault has just saved, the login list from the fill-form bar of a site with two logins,
    # the intro at the set-up reminder's third check of a machine installed days ago.
    local extra=()
    case "$name" in
      save-login) extra=(--autosave --page login --page-url https://www.bank.example/signin --page-status 100
                         --sign-in new.user@example.com New-Pass-1) ;;
      login-list) extra=(--vault --page login --page-url https://mail.example.com/login --page-status 100) ;;
      fill-assistant) extra=(--vault --page card-address) ;;
      intro)
        extra=(--installed-days-ago 3)
        rm -rf "$out/machine-$name"
        "$host" --browser ie "${extra[@]}" --root "$out/machine-$name" --data "$root/data" >/dev/null || true
        "$host" --browser ie "${extra[@]}" --root "$out/machine-$name" --data "$root/data" >/dev/null || true
        ;;
    esac
    "$host" --browser ie --popup "$name" --popup-html "$out/html" --root "$out/machine-$name" \
      --data "$root/data" ${extra[@]+"${extra[@]}"} >/dev/null || true
    page="$out/html/$name.html"
    [ -f "$page" ] || { echo "$name: not opened by the simulator" >&2; continue; }
    size=$(sed -n 's/^<!-- popup [^ ]* \([0-9]*x[0-9]*\) -->$/\1/p' "$page")
    render_view "$page" body popup "$name" "$out/$name.png" "${size:-320x240}"
  done
}

case "${1:-}" in
  setup) setup ;;
  build) setup; build "$root/build" ;;
  test)
    setup
    build "$root/build"
    run_tests "$root/build"
    build "$root/build-san" -DKIVORA_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_sanitized_tests "$root/build-san"
    build "$root/build-tsan" -DKIVORA_TSAN=ON -DKIVORA_BENCH=OFF
    run_tsan_tests "$root/build-tsan"
    ;;
  run)
    setup
    build "$root/build"
    host="$root/build/tools/kivora-host/kivora-host"
    if [ $# -gt 1 ]; then
      "$host" --data "$root/data" "${@:2}"
    else
      # A browser session on the login page, then one detection of every sample page.
      "$host" --data "$root/data"
      for page in "$root"/data/pages/*.json; do
        "$host" analyze "$(basename "$page" .json)" --data "$root/data"
      done
    fi
    ;;
  snapshots)
    snapshot_setup
    node "$root/tools/page-snapshot/snapshot.js" --check "$root/data/pages"
    ;;
  eval)
    setup
    build "$root/build"
    snapshot_setup
    evaluate "${2:-${KIVORA_CORPUS:-$root/../shared/corpus}}"
    ;;
  render)
    packages=(chromium)
    setup
    render "${2:-$root/build/render}"
    ;;
  popups)
    [ $# -gt 1 ] || { echo "usage: $0 popups DIR" >&2; exit 2; }
    packages=(chromium)
    setup
    build "$root/build"
    popups "$2"
    ;;
  *) echo "usage: $0 setup|build|test|run|snapshots|eval|render|popups" >&2; exit 2 ;;
esac
