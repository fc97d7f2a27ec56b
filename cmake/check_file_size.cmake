# cmake -DFILE=PATH -DLIMIT=BYTES [-DMADE_FROM=PATH] -P check_file_size.cmake: fails when FILE
# is larger than LIMIT bytes, so that a build past a size it promises stops there. FILE and
# MADE_FROM are removed then, so that the next build makes them again and fails again.
file(SIZE "${FILE}" size)
if(size GREATER LIMIT)
  file(REMOVE "${FILE}" "${MADE_FROM}")
  message(FATAL_ERROR "${FILE} is ${size} bytes, more than the ${LIMIT} it may take")
endif()
