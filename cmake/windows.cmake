# The Windows cross build: the header-only libraries of the build machine, one static executable,
# and the code generation that keeps the vector paths safe on Windows.

# The build machine's header-only libraries (and volk's source) are exposed through a directory
# that holds only them, so the mingw-w64 compiler never sees the build machine's C library headers.
set(ZIRTAVO_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ZIRTAVO_HOST_HEADERS})
foreach(entry nlohmann tl CLI boost vulkan vk_video volk.h volk.c)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup.sh --tests")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${ZIRTAVO_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${ZIRTAVO_HOST_HEADERS})
set(ZIRTAVO_VOLK_DIR ${ZIRTAVO_HOST_HEADERS})

add_library(nlohmann_json INTERFACE)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
add_library(boost_headers INTERFACE)
add_library(Boost::headers ALIAS boost_headers)
# Asio on Windows: Windows 10 sockets, and no auto-linking pragmas (mingw ignores them anyway).
target_compile_definitions(boost_headers INTERFACE BOOST_ALL_NO_LIB)
add_library(vulkan_headers INTERFACE)
add_library(Vulkan::Headers ALIAS vulkan_headers)
find_program(ZIRTAVO_GLSLANG glslangValidator REQUIRED)
add_executable(Vulkan::glslangValidator IMPORTED)
set_target_properties(Vulkan::glslangValidator PROPERTIES IMPORTED_LOCATION ${ZIRTAVO_GLSLANG})

# One executable that needs nothing beside it: the C and C++ runtimes and winpthreads are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 10 and later: the newer console, thread description and path functions.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# GCC on Windows keeps the stack aligned to 16 bytes only and cannot realign it for 32-byte
# vector values, yet it spills them with aligned moves, which fault on a misaligned slot. The
# assembler rewrites every aligned vector move as its unaligned form, which costs nothing on
# aligned data, so no AVX spill can fault wherever the compiler places it.
add_compile_options(-Wa,-muse-unaligned-vector-move)

set(ZIRTAVO_WINDOWS_LIBRARIES bcrypt ntdll powrprof shell32 ole32 oleaut32 wbemuuid iphlpapi advapi32 ws2_32 mswsock
  # The System event log's hardware errors.
  wevtapi)
