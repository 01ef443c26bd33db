# Sourced by the build scripts: ccache outside the clone, and one way to configure a build.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the clone, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
mkdir -p build

configure() { # <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
}
