# The layering of the folders: which folder's sources may include which folder's headers.
# CMakeLists.txt includes this file and links each folder's library by these rules; the ctest
# "layering" runs it as a script over the tree,
#   cmake -DKOLPAR_SOURCE_DIR=<tree> -P cmake/layering.cmake
# and fails on every #include line that breaks them.

set(kolpar_folders core platform config store wp reply log run check kolpar kolpar_wp kolpar_index
                   bench)
# The fuzz targets stand above run/: they drive every layer, and nothing includes them.
set(kolpar_checked_folders ${kolpar_folders} fuzz)

# What each folder may include besides its own headers: core <- platform, config <- store <-
# wp, reply, log <- run <- check <- the programs. wp/, reply/ and log/ never include each other;
# only run/ and what stands above it see the platform. Each program's folder (kolpar/,
# kolpar_wp/, kolpar_index/, bench/ for kolpar-bench) holds its main and what belongs to it
# alone; no folder includes a program's.
set(kolpar_may_include_core "")
set(kolpar_may_include_platform core)
set(kolpar_may_include_config core)
set(kolpar_may_include_store core config)
set(kolpar_may_include_wp core config store)
set(kolpar_may_include_reply core config store)
set(kolpar_may_include_log core config store)
set(kolpar_may_include_run core platform config store wp reply log)
set(kolpar_may_include_check core platform config store wp reply log run)
set(kolpar_may_include_kolpar core platform config store wp reply log run check)
set(kolpar_may_include_kolpar_wp core platform config store wp reply log run)
set(kolpar_may_include_kolpar_index core platform store)
set(kolpar_may_include_bench core platform config store wp reply log run)
set(kolpar_may_include_fuzz core platform config store wp reply log run)

# What a test (a file ending in _test.cpp or _test_support.cpp/.h) may include besides what its
# folder may: the scratch directories and the two file systems that tests run on.
set(kolpar_test_support_headers platform/test_support.h platform/memory_files.h
                                platform/posix_files.h run/run_fixture_test_support.h)

# The libraries that folder `name`'s library links: those of the folders it may include.
function(kolpar_folder_links name out)
  set(links "")
  foreach(folder IN LISTS kolpar_may_include_${name})
    list(APPEND links kolpar_${folder})
  endforeach()
  set(${out} ${links} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

# The check.
cmake_minimum_required(VERSION 3.25)
if(NOT KOLPAR_SOURCE_DIR)
  message(FATAL_ERROR "layering: give the tree with -DKOLPAR_SOURCE_DIR=<path>")
endif()

set(findings "")
foreach(folder IN LISTS kolpar_checked_folders)
  file(GLOB sources "${KOLPAR_SOURCE_DIR}/${folder}/*.cpp" "${KOLPAR_SOURCE_DIR}/${folder}/*.h")
  if(NOT sources)
    list(APPEND findings "${folder}/ holds no sources to check")
  endif()
  set(allowed ${folder} ${kolpar_may_include_${folder}})
  string(REPLACE ";" "/, " allowed_text "${allowed}/")
  foreach(path IN LISTS sources)
    get_filename_component(file_name "${path}" NAME)
    set(source "${folder}/${file_name}")
    set(is_test FALSE)
    if(file_name MATCHES "_test\\.cpp$|(^|_)test_support\\.(cpp|h)$")
      set(is_test TRUE)
    endif()
    file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<")
        continue()  # the standard library, POSIX and GoogleTest
      endif()
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/[^\"/]+\"")
        list(APPEND findings "${source}: \"${line}\" names no header as folder/name")
        continue()
      endif()
      set(header_folder "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT header_folder IN_LIST kolpar_checked_folders)
        list(APPEND findings "${source}: ${header} is in no folder of the project")
      elseif(header_folder IN_LIST allowed)
      elseif(is_test AND header IN_LIST kolpar_test_support_headers)
      elseif(is_test)
        list(APPEND findings
             "${source} includes ${header}: tests of ${folder}/ may include ${allowed_text} and the test support")
      else()
        list(APPEND findings "${source} includes ${header}: ${folder}/ may include ${allowed_text}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(findings)
  string(REPLACE ";" "\n  " text "${findings}")
  message(FATAL_ERROR "layering: the folders' include rules are broken:\n  ${text}")
endif()
message(STATUS "layering: every #include keeps the folders' rules")
