# The update signing key of a test build, made in the build tree and trusted beside the release
# keys, so that the tests of that build sign manifests the program's own key list accepts.
#
#   vls_make_update_test_key(<folder> <release keys file> <out-var>)
#
# makes, once, an Ed25519 key pair in <folder> with the openssl command (private.pem, mode 0600,
# and public.pem), writes <folder>/trusted_keys.txt (the release file, then the test key under
# the identifier "vls-test") and sets <out-var> to that file. The private key never leaves the
# build tree; builds for release leave VLS_UPDATE_TEST_KEY off and trust the release keys alone.
function(vls_make_update_test_key folder release_file out_var)
  find_program(VLS_OPENSSL_COMMAND openssl REQUIRED)
  file(MAKE_DIRECTORY "${folder}")
  set(private "${folder}/private.pem")
  if(NOT EXISTS "${private}")
    execute_process(COMMAND "${VLS_OPENSSL_COMMAND}" genpkey -algorithm ed25519 -out "${private}"
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "update test key: ${err}")
    endif()
    file(CHMOD "${private}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  execute_process(COMMAND "${VLS_OPENSSL_COMMAND}" pkey -in "${private}" -pubout
                  OUTPUT_VARIABLE public RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "update test key: ${err}")
  endif()
  file(READ "${release_file}" release)
  set(trusted "${folder}/trusted_keys.txt")
  file(WRITE "${trusted}" "${release}\n# Made for the tests of this build only.\nvls-test\n${public}")
  set(${out_var} "${trusted}" PARENT_SCOPE)
endfunction()
