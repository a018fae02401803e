# pelmor::ppmd: the PPMd var. I coder (ZIP method 98; the decoder for the ZIP reader, the encoder
# for the tests' archive writer). Its public-domain C files come from Debian's 7zip source
# package, which scripts/deps-windows (run by scripts/setup) unpacks into its cache as
# 7zip/src; every preset compiles them here with its own compiler and options (sanitizers,
# fuzzing hooks), so the host, windows, bench and fuzz builds use the same code.

include(PelmorDepsCache)
pelmor_deps_cache(_pelmor_ppmd_cache)
set(PELMOR_PPMD_SOURCE "${_pelmor_ppmd_cache}/7zip/src" CACHE PATH
    "The PPMd C files of Debian's 7zip source package, unpacked by scripts/deps-windows")

set(_pelmor_ppmd_files Ppmd8.c Ppmd8Dec.c Ppmd8Enc.c Ppmd8.h Ppmd.h Precomp.h Compiler.h
                       CpuArch.h 7zTypes.h)
foreach(_file IN LISTS _pelmor_ppmd_files)
  if(NOT EXISTS "${PELMOR_PPMD_SOURCE}/${_file}")
    message(FATAL_ERROR "${PELMOR_PPMD_SOURCE}/${_file} is missing: run scripts/setup (or "
                        "scripts/deps-windows) first, or point PELMOR_PPMD_SOURCE at the folder "
                        "it fills.")
  endif()
endforeach()

add_library(pelmor_dep_ppmd STATIC "${PELMOR_PPMD_SOURCE}/Ppmd8.c"
            "${PELMOR_PPMD_SOURCE}/Ppmd8Dec.c" "${PELMOR_PPMD_SOURCE}/Ppmd8Enc.c")
target_include_directories(pelmor_dep_ppmd SYSTEM PUBLIC "${PELMOR_PPMD_SOURCE}")
set_target_properties(pelmor_dep_ppmd PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
# Not our code: its warnings are its maker's business.
target_compile_options(pelmor_dep_ppmd PRIVATE -w)
add_library(pelmor::ppmd ALIAS pelmor_dep_ppmd)
