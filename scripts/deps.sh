#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demonstration need.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 mingw-w64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  dpkg-dev make perl  # scripts/windows-qt.sh: apt-get source, then the Windows Qt from those sources
  qtbase5-dev-tools qtdeclarative5-dev-tools  # its host tools (moc, qmltyperegistrar); the native qmltestrunner
  wine wine64
  qtbase5-dev qtdeclarative5-dev qml-module-qttest qml-module-qtquick2
  zlib1g-dev
  opencl-headers ocl-icd-opencl-dev ocl-icd-libopencl1 pocl-opencl-icd clinfo
  googletest libgtest-dev libgmock-dev
  libopenimageio-dev openimageio-tools
  libopenexr-dev openexr  # multipart, multi-view, tiled and MIP-mapped EXRs made for the tests
  libpugixml-dev
  libdeflate-dev  # cdl-grade's EXR zip compression
  slurm-wlm munge  # the private Slurm cluster of cdl-grade's farm tests
  e2fsprogs util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
