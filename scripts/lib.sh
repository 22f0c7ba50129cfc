# Shared by the scripts that build and then run each deliverable's own script (demo, bench).
# Source it from a script in scripts/; it moves to the source root.
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# velmora_run_parts <script under each part> <output variable> <output folder> <preset>...:
# builds the presets, exports the build and output folders, and runs <part>/<script> for every part
# that has one.
velmora_run_parts() {
  local script=$1 out_var=$2 out_dir=$3
  shift 3
  bash scripts/build.sh "$@"
  export VELMORA_ROOT="$PWD"
  export VELMORA_LINUX_BUILD="$PWD/build/linux"
  export VELMORA_WINDOWS_BUILD="$PWD/build/windows"
  export "$out_var=$PWD/$out_dir"
  mkdir -p "$PWD/$out_dir"
  local part
  for part in preloader cdl-effect qml-title-helper qml-file-writer; do
    if [[ -f $part/$script ]]; then
      echo
      echo "================ $part"
      bash "$part/$script"
    fi
  done
}
