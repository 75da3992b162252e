find_package(nlohmann_json 3 REQUIRED)
kx_add_fuzzer(log_record SOURCES log_record.cpp LIBS kx_log_eventhub nlohmann_json::nlohmann_json)
