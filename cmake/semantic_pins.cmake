# The integrity constants of the two local research component kinds live in one
# checked-in file, audio-engine/workers/semantic-pins.json, which the worker programs
# carry too; the engine's constants are generated from it here, each checked for its
# form, so the engine and the workers cannot drift apart.
set(kova_semantic_pins_file ${CMAKE_SOURCE_DIR}/audio-engine/workers/semantic-pins.json)
file(READ ${kova_semantic_pins_file} kova_semantic_pins)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kova_semantic_pins_file})

# kova_semantic_pin(<variable> <digits> <member path...>)
function(kova_semantic_pin variable digits)
  string(JSON value ERROR_VARIABLE failed GET "${kova_semantic_pins}" ${ARGN})
  if(failed)
    message(FATAL_ERROR "semantic-pins.json: ${failed}")
  endif()
  if(NOT value MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "semantic-pins.json: ${ARGN} must be lower-case hexadecimal digits")
  endif()
  string(LENGTH "${value}" length)
  if(NOT length EQUAL digits)
    message(FATAL_ERROR "semantic-pins.json: ${ARGN} must have ${digits} digits")
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

kova_semantic_pin(KOVA_CLAPSEP_REVISION 40 clapsep revision)
kova_semantic_pin(KOVA_CLAPSEP_CHECKPOINT_SHA256 64 clapsep assets model/best_model.ckpt)
kova_semantic_pin(KOVA_CLAPSEP_TEXT_MODEL_REVISION 40 clapsep text_model_revision)
kova_semantic_pin(KOVA_AUDIOSEP_REVISION 40 audiosep revision)
kova_semantic_pin(KOVA_AUDIOSEP_CHECKPOINT_SHA256 64 audiosep checkpoint_sha256)
kova_semantic_pin(KOVA_AUDIOSEP_CODE_FINGERPRINT 64 audiosep code_fingerprint)
configure_file(${CMAKE_SOURCE_DIR}/audio-engine/src/offline/semantic_pins.h.in
               ${CMAKE_BINARY_DIR}/generated/audio-engine/offline/semantic_pins.h @ONLY)
set(kova_semantic_pins_include ${CMAKE_BINARY_DIR}/generated/audio-engine)
