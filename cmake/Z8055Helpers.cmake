# Build helpers shared by every folder.

# Warnings on every target of the project, and treated as errors with Z8055_WERROR (the test
# command's builds).
function(z8055_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wconversion -Wshadow>)
  if(Z8055_WERROR)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>)
  endif()
endfunction()

# libstdc++ and libgcc are linked into the program itself: a run then loads one shared
# library of its own (the device library) and starts as fast as a plain C program.
function(z8055_static_runtime target)
  if(NOT Z8055_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# For the program: the run-time libraries are named one by one, at the end of the link line,
# so that the math library, which only unused parts of the C++ run-time refer to, is not
# loaded at every start. A macro: it sets the link line of the calling folder.
macro(z8055_lean_runtime target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32 AND NOT Z8055_SANITIZE)
    target_link_options(${target} PRIVATE -nodefaultlibs -Wl,--gc-sections)
    set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,-Bstatic -lstdc++ -Wl,-Bdynamic -lgcc_eh -lgcc -lc")
  else()
    z8055_static_runtime(${target})
  endif()
endmacro()

# The sanitizer build: every target checked for memory errors and undefined behaviour, with
# the sanitizers' own run-time (so nothing is linked statically).
if(Z8055_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The hardening every Debian package gets: stack protection, checked libc calls, format
# strings that cannot be data, position-independent programs, relocations made read-only
# once bound, and every symbol bound at start.
if(Z8055_HARDEN AND NOT WIN32 AND NOT Z8055_SANITIZE)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=3>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# For code a device library links: it throws nothing, so it needs no exception tables and
# pulls in none of the C++ run-time's exception support, and each function sits in a section
# of its own, so the library keeps, and binds at every start, only what it calls.
function(z8055_lean_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -ffunction-sections -fdata-sections)
endfunction()

# A device library exports its nine functions and nothing else: none of the run-time support
# linked into it, which the program would otherwise bind to. On Windows it is Z8055d.dll with
# undecorated stdcall names, like the vendor's.
function(z8055_device_library target)
  target_compile_definitions(${target} PRIVATE Z8055_DEVICE_LIBRARY_BUILD)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME Z8055d PREFIX "")
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  else()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME z8055d)
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--gc-sections)
  endif()
  z8055_lean_code(${target})
  z8055_warnings(${target})
  z8055_static_runtime(${target})
endfunction()

# A module-definition file for this Windows target: the stdcall decoration (@ and the bytes of
# the arguments) of the names is kept on 32-bit Windows only. `source` is relative to the
# calling folder's sources, or absolute.
function(z8055_module_definitions source result)
  get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    file(READ ${path} text)
    string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    get_filename_component(name ${path} NAME)
    set(path ${CMAKE_CURRENT_BINARY_DIR}/${name})
    file(WRITE ${path} "${text}")
  endif()
  set(${result} ${path} PARENT_SCOPE)
endfunction()

# A header-only library found as a CMake package, as the interface target `name`. Its headers
# serve every target, but a cross build must not see the machine's other headers beside them:
# there only the library's own folder (`folder` under its include directory) is handed on.
function(z8055_header_only_package name package version folder)
  find_package(${package} ${version} REQUIRED)
  add_library(${name} INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    get_target_property(includes ${package}::${package} INTERFACE_INCLUDE_DIRECTORIES)
    list(GET includes 0 include)
    set(headers ${CMAKE_BINARY_DIR}/header-only/${package})
    file(MAKE_DIRECTORY ${headers})
    file(CREATE_LINK ${include}/${folder} ${headers}/${folder} SYMBOLIC)
    target_include_directories(${name} SYSTEM INTERFACE ${headers})
  else()
    target_link_libraries(${name} INTERFACE ${package}::${package})
  endif()
endfunction()

# A header-only library that has no CMake package, as the interface target `name`: its
# header `header` and its folder `folder` in the machine's include directory. As above, a cross
# build sees those two and nothing else of the machine's headers.
function(z8055_header_only_headers name header folder)
  find_path(${name}_INCLUDE_DIR ${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(${name} INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    set(headers ${CMAKE_BINARY_DIR}/header-only/${name})
    file(MAKE_DIRECTORY ${headers})
    foreach(entry ${header} ${folder})
      file(CREATE_LINK ${${name}_INCLUDE_DIR}/${entry} ${headers}/${entry} SYMBOLIC)
    endforeach()
    target_include_directories(${name} SYSTEM INTERFACE ${headers})
  else()
    target_include_directories(${name} SYSTEM INTERFACE ${${name}_INCLUDE_DIR})
  endif()
endfunction()

# On Windows, a version resource (file and product version, product name, description) for a
# program or DLL named `file`, so that Windows shows them in the file's properties.
function(z8055_version_resource target file description)
  if(NOT WIN32)
    return()
  endif()
  set(Z8055_FILE_NAME ${file})
  set(Z8055_FILE_DESCRIPTION ${description})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(Z8055_FILE_TYPE VFT_APP)
  else()
    set(Z8055_FILE_TYPE VFT_DLL)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc
                 @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
