# Renders a manual page as HTML with mandoc:
#   cmake -DMANDOC=... -DPAGE=sessinfo.1 -DOUTPUT=sessinfo.html -P RenderManPage.cmake
execute_process(COMMAND ${MANDOC} -T html -O fragment ${PAGE} OUTPUT_FILE ${OUTPUT}.part
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT}.part)
    message(FATAL_ERROR "mandoc could not render ${PAGE} (${result})")
endif()
file(READ ${OUTPUT}.part body)
file(REMOVE ${OUTPUT}.part)
file(WRITE ${OUTPUT} "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>sessinfo(1)</title>\n</head>\n<body>\n${body}</body>\n</html>\n")
