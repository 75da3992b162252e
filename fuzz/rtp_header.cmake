kx_add_fuzzer(rtp_header SOURCES rtp_header.cpp LIBS kx_rtp)
