# Compiles the string tables into kestrin_base. gen_l10n.py turns texts/*.txt and
# links.txt into app_l10n.h and app_l10n_tables.cpp under the build folder and fails the
# build when any language lacks a text.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(L10N_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(L10N_OUT_ROOT "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(L10N_OUT_DIR "${L10N_OUT_ROOT}/l10n")
file(GLOB L10N_TEXT_FILES CONFIGURE_DEPENDS "${L10N_SOURCE_DIR}/texts/*.txt")

add_custom_command(
  OUTPUT "${L10N_OUT_DIR}/app_l10n.h" "${L10N_OUT_DIR}/app_l10n_tables.cpp"
  COMMAND Python3::Interpreter "${L10N_SOURCE_DIR}/gen_l10n.py"
          --texts "${L10N_SOURCE_DIR}/texts" --links "${L10N_SOURCE_DIR}/links.txt"
          --out "${L10N_OUT_DIR}"
  DEPENDS "${L10N_SOURCE_DIR}/gen_l10n.py" "${L10N_SOURCE_DIR}/links.txt" ${L10N_TEXT_FILES}
  COMMENT "Generating the string tables"
  VERBATIM)

target_sources(kestrin_base PRIVATE "${L10N_OUT_DIR}/app_l10n.h" "${L10N_OUT_DIR}/app_l10n_tables.cpp")
target_include_directories(kestrin_base PUBLIC "${L10N_OUT_ROOT}")
