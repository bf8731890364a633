// The scene's applet item, created once during the object initialisation, and
// the window information check.
#include "veldra.h"
#include "veldra_log.h"

namespace Service {

namespace {

using veldra_log::kLevelError;
using veldra_log::kSourceVeldra;

constexpr char kFnCreateAppletItem[] = "Service::ServiceVeldra::CreateAppletItem";
constexpr char kFnChangeWindowInfo[] = "Service::ServiceVeldra::ChangeWindowInfo";

// Has the same number as kAppletOptionB but goes to a different call: this one to AddAppletItem,
// the other to SetOptionB.
constexpr int32_t kAppletItemKind = 12;
constexpr int32_t kAppletOptionB = 12;
constexpr int32_t kAppletOptionA = 1;
constexpr int32_t kPlaceModeB = 2;
constexpr int32_t kPlaceModeA = 1;

}  // namespace

// Works in two stages: the applet operator makes the item, then the scene manager places it by id.
// Null comes back when a host object is missing; a returned item is not released here, so that is
// left to the caller.
orvane::IAppletItem* ServiceVeldra::CreateAppletItem() {
  auto* operator_manager = host_context_ ? static_cast<orvane::IOperatorManager*>(
                                               host_context_->GetHostObject(orvane::kHostObjectOperatorManager))
                                         : nullptr;
  if (operator_manager == nullptr) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnCreateAppletItem, L"Invalid operator_manager internal obj.");
    return nullptr;
  }
  orvane::IOperator* some_operator = operator_manager->GetOperator(orvane::kOperatorKindApplet);
  // An operator of another type is not released: its slots' meaning is unknown.
  auto* applet_operator = dynamic_cast<orvane::IAppletOperator*>(some_operator);
  // dynamic_cast gives null for a null pointer too, so this one check covers both no operator and
  // one of another type.
  if (applet_operator == nullptr) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnCreateAppletItem, L"Invalid applet_operator internal obj.");
    return nullptr;
  }

  orvane::IAppletItem* item = nullptr;
  const AppletItemParam param{0, ""};
  if (!applet_operator->AddAppletItem(owner_id_, &param, &item, kAppletItemKind) || item == nullptr) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnCreateAppletItem, L"AddAppletItem failed for veldra.");
    applet_operator->Release();
    return item;
  }
  item->SetOptionC(applet_item_value_);
  item->SetOptionB(kAppletOptionB);
  item->SetOptionA(kAppletOptionA);
  // Last use of the operator; released here, the scene manager exits below need not do it.
  applet_operator->Release();

  // host_context_ needs no second check: a null one left operator_manager null and ended the call
  // above.
  auto* scene_manager =
      static_cast<orvane::ISceneManager*>(host_context_->GetHostObject(orvane::kHostObjectSceneManager));
  if (scene_manager == nullptr) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnCreateAppletItem, L"Invalid scene_manager internal obj.");
    // The item exists but cannot be placed, so it is given up here and the caller gets null.
    item->Release();
    return nullptr;
  }
  scene_manager->PlaceItemB(owner_id_, item->GetItemId(), kPlaceModeB);
  scene_manager->PlaceItemA(owner_id_, item->GetItemId(), kPlaceModeA);
  return item;
}

// Returns 0 on success, 1 for a null window_info and 8 for a refused call, a missing display
// manager or an exception. The fields of window_info are not read.
int32_t ServiceVeldra::ChangeWindowInfo(const WindowInfo* window_info) {
  try {
    const CallScope call(this, CallKind::kHost);
    // Tested before the argument, so a refused call returns 8 even when window_info is null.
    if (!call.admitted()) {
      LogCallAfterRelease(kFnChangeWindowInfo);
      return 8;
    }
    if (window_info == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnChangeWindowInfo, L"Invalid window_info args.");
      return 1;
    }
    // Only the display manager's presence counts; the object is never used.
    const void* display_manager =
        host_context_ ? host_context_->GetHostObject(orvane::kHostObjectDisplayManager) : nullptr;
    if (display_manager == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnChangeWindowInfo, L"Get display manager obj failed.");
      return 8;
    }
    return 0;
  } catch (...) {
    // The call scope has already been destroyed by unwinding when this runs.
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnChangeWindowInfo, L"Get display manager obj failed.");
    return 8;
  }
}

}  // namespace Service
