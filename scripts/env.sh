# Shared by the scripts: build settings that let a fresh clone reuse the compiler cache.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
build_dir="$root/build"

# configure_and_build [target...]: everything, or only the targets named (and what they need),
# in $build_dir, configured with the extra options in the array configure_options.
configure_options=()
configure_and_build() {
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    "${configure_options[@]}" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$build_dir" --target "$@"
  else
    cmake --build "$build_dir"
  fi
}
