# Writes the semantic worker programs into a source file as raw strings, byte for
# byte, each with the shared module check (worker_modules.py) in place of its marker
# line as program() in tools/semantic_pins.py splices it:
# cmake -DWORKERS=<folder> -DOUT=<file> -P embed_workers.cmake
file(READ ${WORKERS}/worker_modules.py shared)
set(marker "# MODULE CHECK (worker_modules.py is spliced in here)\n")
foreach(program clapsep audiosep)
  file(READ ${WORKERS}/${program}_worker.py text)
  string(FIND "${text}" "${marker}" first)
  string(FIND "${text}" "${marker}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${program}_worker.py must hold its module check marker line once")
  endif()
  string(REPLACE "${marker}" "${shared}" ${program} "${text}")
  string(FIND "${${program}}" ")kova_worker\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${program}_worker.py holds the raw string's closing delimiter")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "// Generated from audio-engine/workers by cmake/embed_workers.cmake.\n"
     "#include \"offline/semantic_job.h\"\n\nnamespace kova::audio {\n\n"
     "std::string_view clapsep_worker_program() {\n  static constexpr std::string_view program = R\"kova_worker(${clapsep})kova_worker\";\n  return program;\n}\n\n"
     "std::string_view audiosep_worker_program() {\n  static constexpr std::string_view program = R\"kova_worker(${audiosep})kova_worker\";\n  return program;\n}\n\n"
     "}  // namespace kova::audio\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
