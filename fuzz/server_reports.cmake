kx_add_fuzzer(server_reports SOURCES server_reports.cpp LIBS kx_engine)
