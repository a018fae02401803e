# Compile options shared by every target of our own code.
add_library(pelmor_options INTERFACE)
target_compile_options(pelmor_options INTERFACE -Wall -Wextra -Werror)
target_include_directories(pelmor_options INTERFACE ${CMAKE_SOURCE_DIR}/src)
# The version under which the program is packaged and known to the shell.
target_compile_definitions(pelmor_options INTERFACE PELMOR_PACKAGE_VERSION="${PROJECT_VERSION}")

if(WIN32)
  # Unicode entry points and the Windows 10 API surface.
  target_compile_definitions(pelmor_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                      _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000)
  target_link_options(pelmor_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

if(PELMOR_SANITIZE AND NOT WIN32)
  set(_pelmor_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_pelmor_san})
  add_link_options(${_pelmor_san})
endif()

# Programs with a wide entry point (wmain) on Windows; a plain main elsewhere.
function(pelmor_wide_entry target)
  if(WIN32)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()
