# Sourced by scripts/test, scripts/run and scripts/bench: set-up, configure and build.
#   kx_build MODE [TARGET...]   MODE plain, address or thread; no targets: everything.
# Sets KX_BUILD to the build directory (absolute). KX_BUILD_DIR overrides where it is;
# KX_BUILD_TYPE, when set, is the CMake build type.
kx_build() {
  local mode=$1; shift
  local top; top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  "$top/scripts/setup"
  local build sanitize
  case "$mode" in
    plain) build=build; sanitize="" ;;
    address) build=build-asan; sanitize=address ;;
    thread) build=build-tsan; sanitize=thread ;;
    *) echo "kx_build: unknown mode $mode" >&2; return 2 ;;
  esac
  build="${KX_BUILD_DIR:-$build}"
  local jobs="${KX_JOBS:-$(nproc)}"
  local type=()
  [[ -n ${KX_BUILD_TYPE:-} ]] && type=(-DCMAKE_BUILD_TYPE="$KX_BUILD_TYPE")
  (cd "$top" && cmake -S . -B "$build" -G Ninja -DKX_SANITIZE="$sanitize" "${type[@]}" \
    -DKX_BUILD_BENCH=$([[ $mode == plain ]] && echo ON || echo OFF) >/dev/null) || return 1
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  (cd "$top" && cmake --build "$build" -j "$jobs" "${targets[@]}") || return 1
  KX_BUILD=$(cd "$top" && cd "$build" && pwd)
}
