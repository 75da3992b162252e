kx_add_bench(rtp_session SOURCES rtp_session_bench.cpp LIBS kx_engine kx_test_support)
