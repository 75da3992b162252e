find_package(nlohmann_json 3 REQUIRED)
kx_add_fuzzer(metrics_json SOURCES metrics_json.cpp LIBS kx_net nlohmann_json::nlohmann_json)
