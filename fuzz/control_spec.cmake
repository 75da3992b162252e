kx_add_fuzzer(control_spec SOURCES control_spec.cpp LIBS kx_connection)
