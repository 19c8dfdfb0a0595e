# The test profile of a test build: a built-in profile of the build tree's own, whose PKI the
# test gateway reuses, so that a copy of the program can run its built-in profile against that
# gateway (the setup wizard, the assistance mode, the self-update).
#
#   vls_make_test_profile(<folder>)
#
# makes, at configure time and once, in <folder>:
#   pki/             the test gateway's PKI (tests/peers/gateway/make_pki.py): root.pem, the CA
#                    the profile pins, with its key; the intermediate CA that signs device
#                    certificates, with its key; server-chain.pem and server.key for
#                    agent.velisto.test; client-ca.pem. Keys are mode 0600.
#   gateway-url.txt  https://agent.velisto.test
#   profile_data.cpp the profile's source (vls_profile_source)
# and sets these cache entries for the rest of the build:
#   VLS_TEST_PROFILE_DIR, VLS_TEST_PROFILE_URL, VLS_TEST_PROFILE_SOURCE
# The update key of the test profile is the build's update test key (VLS_UPDATE_TEST_KEY_FILE,
# shared/updates), which every test build's program already trusts.
#
#   vls_use_test_profile(<program target>)    compiles the test profile into a program copy
#   vls_test_profile_definitions(<test target>)
#
# gives a test the files as compile definitions: VLS_TEST_PROFILE_URL, VLS_TEST_PROFILE_PKI_DIR
# (a gateway started with --pki-dir writes its agent list there: tests pass a copy of it),
# VLS_TEST_PROFILE_CA_FILE and, with an update test key, VLS_TEST_PROFILE_UPDATE_KEY_FILE.
#
# Nothing of it is made for a release build, and its keys never leave the build tree: deleting
# the folder and configuring again makes a new PKI (and rebuilds the copies).
function(vls_make_test_profile folder)
  find_program(VLS_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  set(pki "${folder}/pki")
  if(NOT EXISTS "${pki}/root.pem" OR NOT EXISTS "${pki}/server.key")
    execute_process(
      COMMAND "${VLS_SYSTEM_PYTHON3}" "${CMAKE_SOURCE_DIR}/tests/peers/gateway/make_pki.py" "${pki}"
      RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "test profile: the PKI could not be made: ${err}")
    endif()
  endif()
  set(url "https://agent.velisto.test")
  file(WRITE "${folder}/gateway-url.txt.new" "${url}\n")
  file(COPY_FILE "${folder}/gateway-url.txt.new" "${folder}/gateway-url.txt" ONLY_IF_DIFFERENT)
  file(REMOVE "${folder}/gateway-url.txt.new")
  vls_profile_source("${folder}/gateway-url.txt" "${pki}/root.pem" "${folder}/profile_data.cpp")
  set(VLS_TEST_PROFILE_DIR "${folder}" CACHE INTERNAL "The test profile's folder")
  set(VLS_TEST_PROFILE_URL "${url}" CACHE INTERNAL "The test profile's gateway URL")
  set(VLS_TEST_PROFILE_SOURCE "${folder}/profile_data.cpp" CACHE INTERNAL
      "The test profile's source, compiled into program copies")
endfunction()

function(vls_use_test_profile target)
  target_sources(${target} PRIVATE "${VLS_TEST_PROFILE_SOURCE}")
endfunction()

function(vls_test_profile_definitions target)
  target_compile_definitions(${target} PRIVATE
    VLS_TEST_PROFILE_URL="${VLS_TEST_PROFILE_URL}"
    VLS_TEST_PROFILE_PKI_DIR="${VLS_TEST_PROFILE_DIR}/pki"
    VLS_TEST_PROFILE_CA_FILE="${VLS_TEST_PROFILE_DIR}/pki/root.pem")
  if(VLS_UPDATE_TEST_KEY_FILE)
    target_compile_definitions(${target} PRIVATE
      VLS_TEST_PROFILE_UPDATE_KEY_FILE="${VLS_UPDATE_TEST_KEY_FILE}")
  endif()
endfunction()
