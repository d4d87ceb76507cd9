# Packages: Debian packages on Linux, a ZIP on Windows (scripts/release.sh makes both).
#
# The Debian packages are four, as a distribution splits a program with a public library:
#   z8055         the programs, the simulated board's device library and its network client
#                 (plug-ins in the private folder the programs' RUNPATH names) and the manual
#                 pages;
#   libz8055-0    libz8055.so.0, the standard entries for host programs;
#   libz8055-dev  the header z8055.h and the libz8055.so link to build against them, with
#                 pkg-config's and CMake's descriptions of them;
#   python3-z8055 the Python package z8055 on libz8055.
set(Z8055_MAINTAINER "z8055 developers <developers@z8055.example>" CACHE STRING
    "Maintainer named in the Debian packages")

set(CPACK_PACKAGE_NAME z8055)
set(CPACK_PACKAGE_VENDOR "The z8055 developers")
set(CPACK_PACKAGE_CONTACT ${Z8055_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # The ZIP we ship holds a 64-bit build's DLLs beside the 32-bit build (doc/CMakeLists.txt),
  # for 64-bit host programs: cpack refuses to make one without them, which scripts/release.sh
  # builds and names.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT Z8055_WIN64_BIN)
    set(guard ${CMAKE_BINARY_DIR}/zip-without-64-bit-dlls.cmake)
    file(WRITE ${guard} "message(FATAL_ERROR \"The Windows ZIP carries a 64-bit build's DLLs: "
                        "make it with scripts/release.sh, which builds them too\")\n")
    set(CPACK_PRE_BUILD_SCRIPTS ${guard})
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL programs library development python)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(version ${PROJECT_VERSION})

  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME z8055)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libc6 (>= 2.34)")
  set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
"command-line driver of the Davoveve Z8055 USB experiment board
z8055 drives the Davoveve Z8055 USB experiment board (two analog inputs, two
analog outputs, five digital inputs, eight digital outputs, two counters) for
host programs: each run performs one operation named by a French command word,
such as z8055 ea 0 to read analog input 1, prints exactly one result line and
exits.
.
Without a board, the device library installed with it simulates one whose
state lasts between runs; z8055-sim shows and drives it. The vendor's device
library takes its place through LD_LIBRARY_PATH.
.
z8055-server serves a board on the network as SCPI over raw TCP (port 5025),
for PyVISA and other instrument tools, and for z8055 and host programs on
other machines, whose device library reaches it when Z8055_BOARD names it.")

  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libz8055-0)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libc6 (>= 2.34), z8055 (= ${version})")
  # Its shlibs file, and the ldconfig trigger in place of maintainer scripts that call it.
  set(control ${CMAKE_BINARY_DIR}/debian-control/libz8055-0)
  file(WRITE ${control}/shlibs "libz8055 ${PROJECT_VERSION_MAJOR} libz8055-0 (>= ${version})\n")
  file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${control}/shlibs ${control}/triggers)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
"standard entries of the Davoveve Z8055 board driver (library)
libz8055 offers host programs that read the Davoveve Z8055 USB experiment board
many times a second the twenty standard entries of the z8055 driver (stdea to
stddetail) in process, with plain signatures any language can call: 32-bit
integers, doubles, singles and Windows-1252 texts.
.
It uses the board through the device library of the z8055 package.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libz8055-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libz8055-0 (= ${version})")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"standard entries of the Davoveve Z8055 board driver (development files)
libz8055 offers host programs that read the Davoveve Z8055 USB experiment board
many times a second the twenty standard entries of the z8055 driver in process.
.
This package holds the header z8055.h and the link to build against the
library, with pkg-config's z8055.pc and CMake's find_package(z8055).")

  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-z8055)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libz8055-0 (>= ${version})")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"Davoveve Z8055 board driver for Python 3
The Python package z8055 reaches the Davoveve Z8055 USB experiment board
through the standard entries of libz8055, with channels numbered as on the
board's labels, labels as text, and clear errors: ValueError for a channel or
value the board does not take, BoardError when the board is not there.")
endif()
include(CPack)
