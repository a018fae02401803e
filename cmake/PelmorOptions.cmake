# Compile options shared by every target of our own code.
add_library(pelmor_options INTERFACE)
target_compile_options(pelmor_options INTERFACE -Wall -Wextra -Werror)
# A combined unit (cmake/PelmorUnity.cmake) includes .cpp files, whose types in anonymous
# namespaces GCC would otherwise take for types of a header.
target_compile_options(pelmor_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
# g++ 12 with optimisation pairs the coroutine frames' own operator new and delete (Asio's frame
# recycling) wrongly after inlining and warns about a mismatch that is not there; in a combined
# unit the files' own pragmas would not reach every coroutine.
target_compile_options(pelmor_options INTERFACE
                       $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-mismatched-new-delete>)
target_include_directories(pelmor_options INTERFACE ${CMAKE_SOURCE_DIR}/src)
# g++ collects its own garbage each time its heap has grown by a share of what was live at the
# last collection, and in the large units here that took some 8% of the compile time. Fewer
# collections cost memory instead: a third to a half more at the peak of a unit (measured: 1.96
# to 2.88 GB for a unit that then took a tenth less time, 2.19 to 2.86 GB for one that did not).
# The MinGW build's units, optimised and without the sanitizers' code, showed no gain from it.
option(PELMOR_FEWER_GCC_COLLECTIONS "Let g++ collect its garbage less often (faster, more memory)" ON)
if(PELMOR_FEWER_GCC_COLLECTIONS AND NOT WIN32)
  target_compile_options(pelmor_options INTERFACE
                         $<$<CXX_COMPILER_ID:GNU>:--param=ggc-min-expand=400>
                         $<$<CXX_COMPILER_ID:GNU>:--param=ggc-min-heapsize=524288>)
endif()
# The version under which the program is packaged and known to the shell.
target_compile_definitions(pelmor_options INTERFACE PELMOR_PACKAGE_VERSION="${PROJECT_VERSION}")

# Debug information holds line tables only: enough for sanitizer reports, crash stacks and
# stepping in a debugger, at a tenth of the size of full type information, which made every test
# program of the host build close to a gigabyte.
add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)

if(WIN32)
  # Unicode entry points and the Windows 10 API surface.
  target_compile_definitions(pelmor_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                      _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000)
  target_link_options(pelmor_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# The host build makes the project's libraries (declared without a type) shared: an edit of one
# feature's file then relinks that feature's library alone, not the some eighty test programs,
# hundreds of megabytes each under the sanitizers, that link it. A program is relinked when its
# own objects change, not when a shared library it links does. The product (Windows) and the
# bench and fuzz builds stay static.
if(BUILD_SHARED_LIBS)
  if(WIN32)
    message(FATAL_ERROR "The Windows build is one program: configure it without BUILD_SHARED_LIBS.")
  endif()
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
  # One folder for every library, so each program finds them by one run path, under ctest or by
  # hand.
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endif()

# mold links the native programs (some hundreds of megabytes each with the sanitizers) in a
# fraction of the time of the default linker.
if(NOT WIN32)
  find_program(PELMOR_MOLD mold)
  if(PELMOR_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# LLD links the Windows test programs (see pelmor_test): a tenth of a second each where the
# MinGW linker took three to five.
if(WIN32)
  find_program(PELMOR_MINGW_LLD NAMES ld.lld-16 ld.lld PATHS /usr/lib/llvm-16/bin)
endif()

if(PELMOR_SANITIZE AND NOT WIN32)
  set(_pelmor_san -fsanitize=address,undefined -fno-sanitize-recover=undefined
                  -fno-omit-frame-pointer)
  add_compile_options(${_pelmor_san})
  add_link_options(${_pelmor_san})
  # The debugging level of optimisation: every sanitizer check stays and the code steps line by
  # line, but the code and the checks' records are half those of unoptimised code, so every test
  # program starts and runs in less time, for about the same compile time. Unoptimised code
  # never had the flow analysis behind -Wmaybe-uninitialized, and at this level it reports
  # libstdc++'s own stop_source as unset, so it stays off as before.
  add_compile_options($<$<CONFIG:Debug>:-Og> $<$<CONFIG:Debug>:-Wno-maybe-uninitialized>)
  # The sanitizers' per-check records make every program some hundreds of megabytes, and as a
  # position-independent program each of their addresses is a relocation too: fixed addresses
  # take a third off every test program of this build.
  add_link_options(-no-pie)
endif()

if(PELMOR_FUZZ)
  # Coverage hooks for libFuzzer and AddressSanitizer in every object; the fuzz targets add the
  # fuzzer's own main when they link.
  set(_pelmor_fuzz -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_compile_options(${_pelmor_fuzz})
  add_link_options(-fsanitize=address)
  # clang before 19 implements what libstdc++ 12's <expected> needs (conditionally trivial
  # special members) but announces __cpp_concepts as 201907, and that header wants 202002.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>
                        $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>
                        $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  endif()
endif()

# Programs with a wide entry point (wmain) on Windows; a plain main elsewhere.
function(pelmor_wide_entry target)
  if(WIN32)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()
