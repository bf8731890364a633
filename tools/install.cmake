# `cmake --install` lays out what a host integrator takes:
#   <prefix>/plugins/   the plug-in library
#   <prefix>/sdk/       the SDK root folder: the utility library and the
#                       loopback cloud library (the root folder is the
#                       utility library's own folder unless ORVANE_ROOT_PATH
#                       says otherwise)
#   <prefix>/include/service-veldra/   the contract headers
#   <prefix>/bin/       the demo host, which runs from this layout
# Run paths are relative to each file, so the tree can be moved as a whole.
set_target_properties(service-veldra PROPERTIES INSTALL_RPATH "$ORIGIN/../${VELDRA_INSTALL_SDK_DIR}")
set_target_properties(utils PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS service-veldra
  LIBRARY DESTINATION ${VELDRA_INSTALL_PLUGIN_DIR}
  RUNTIME DESTINATION ${VELDRA_INSTALL_PLUGIN_DIR})
install(TARGETS utils loopback_sdk_veldra
  LIBRARY DESTINATION ${VELDRA_INSTALL_SDK_DIR}
  RUNTIME DESTINATION ${VELDRA_INSTALL_SDK_DIR})
install(TARGETS veldra-host RUNTIME DESTINATION ${VELDRA_INSTALL_BIN_DIR})

set(_veldra_contract_dir "${PROJECT_SOURCE_DIR}/core/services/service-veldra")
install(FILES
  "${_veldra_contract_dir}/host_interfaces.h"
  "${_veldra_contract_dir}/host_types.h"
  "${_veldra_contract_dir}/layout_check.h"
  "${_veldra_contract_dir}/service_interfaces.h"
  "${_veldra_contract_dir}/veldra_interfaces.h"
  "${_veldra_contract_dir}/veldra_service.h"
  "${_veldra_contract_dir}/veldra_types.h"
  "${_veldra_contract_dir}/video_frame_types.h"
  "${PROJECT_SOURCE_DIR}/sdk/utils/utils.h"
  DESTINATION ${VELDRA_INSTALL_INCLUDE_DIR})
