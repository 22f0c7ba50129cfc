# The file side of cdl-grade: ASC CDL files, frame sequences, header-keeping image reading and writing,
# outputs put in place only when complete, the progress line. Included from cdl-effect/CMakeLists.txt
# for the native build (OpenImageIO is a Linux package here); expects PkgConfig::OIIO.
find_package(pugixml REQUIRED)
set(_grade_dir "${CMAKE_CURRENT_LIST_DIR}")
add_library(cdl_grade_core STATIC
  "${_grade_dir}/cdl_file.cpp"
  "${_grade_dir}/frame_sequence.cpp"
  "${_grade_dir}/image_file.cpp"
  "${_grade_dir}/pending_file.cpp"
  "${_grade_dir}/progress_line.cpp")
target_include_directories(cdl_grade_core PUBLIC "${_grade_dir}")
target_link_libraries(cdl_grade_core PUBLIC PkgConfig::OIIO pugixml::pugixml)

if(BUILD_TESTING)
  foreach(t cdl_file frame_sequence image_file pending_file progress_line)
    add_executable(${t}_test "${_grade_dir}/tests/${t}_test.cpp")
    target_link_libraries(${t}_test PRIVATE cdl_grade_core GTest::gmock GTest::gtest_main)
    velmora_add_gtest(${t}_test LABELS cdl-effect)
  endforeach()
endif()
