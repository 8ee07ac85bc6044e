#!/bin/sh
# Runs one test with a home, configuration, runtime and lab folder of its own, made empty
# first, so that no test reads or writes the files of whoever runs the suite (~/.kor's
# audit log, the lab's ~/.korsim). Tests that need another HOME still set their own. The
# tool's fixed paths and its readers' lock files are under DIR/root unless the test names a
# root itself (NORDKEY_ROOT in its environment, or set by the test).
#   own-home.sh DIR COMMAND [ARGS...]
set -eu
dir=$1
shift
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/config" "$dir/cache" "$dir/data" "$dir/runtime" "$dir/root"
chmod 0700 "$dir" "$dir/home" "$dir/runtime"
HOME=$dir/home
XDG_CONFIG_HOME=$dir/config
XDG_CACHE_HOME=$dir/cache
XDG_DATA_HOME=$dir/data
XDG_RUNTIME_DIR=$dir/runtime
KORSIM_DIR=$dir/korsim
NORDKEY_ROOT=${NORDKEY_ROOT:-$dir/root}
export HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_RUNTIME_DIR KORSIM_DIR NORDKEY_ROOT
exec "$@"
