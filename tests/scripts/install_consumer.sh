#!/usr/bin/env bash
# Installs the built project into a temporary prefix and builds a small consumer project against
# the installed CMake package: the headers, libquorvel and Quorvel::quorvel work from outside.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Quorvel REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE Quorvel::quorvel)
CMAKE
cat > "$work/consumer/main.cpp" <<'CPP'
#include <quorvel/quorvel.h>
#include <iostream>
int main() {
    Rtl::TMemoryStream Stream;
    Stream.WriteBuffer("ok", 2);
    std::cout << Stream.GetSize() << std::endl;
    return Stream.GetSize() == 2 ? 0 : 1;
}
CPP
flags=$(grep -o 'CMAKE_CXX_FLAGS:STRING=.*' "$build/CMakeCache.txt" | cut -d= -f2-)
san=""
grep -q 'QUORVEL_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && san="-fsanitize=address,undefined"
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags $san" -DCMAKE_EXE_LINKER_FLAGS="$san" >/dev/null
cmake --build "$work/consumer/build" -j2 >/dev/null
"$work/consumer/build/consumer"
