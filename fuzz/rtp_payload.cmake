kx_add_fuzzer(rtp_payload SOURCES rtp_payload.cpp LIBS kx_engine)
