// Temperature components on Windows without a driver of our own: the ACPI thermal zones that
// WMI publishes as MSAcpi_ThermalZoneTemperature in root\WMI. Many machines (and virtual
// machines) publish none, or refuse the class to a user without administrator rights; the list
// is then empty, which is a valid answer.

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cmath>
#include <limits>

#include "platform/system.hpp"
#include "platform/windows/text.hpp"

namespace zirtavo::platform {

namespace {

// Releases a COM interface when dropped.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  ~ComPointer() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  Interface** put() { return &pointer_; }
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

// COM for the calling thread, for as long as the value lives.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  // A thread already in the single-threaded apartment can still make the calls.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

class BString {
 public:
  explicit BString(const wchar_t* text) : text_(SysAllocString(text)) {}
  BString(const BString&) = delete;
  BString& operator=(const BString&) = delete;
  ~BString() { SysFreeString(text_); }
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

// The thermal zones as WMI gives them now: the zone's instance name and its temperature,
// which WMI gives in tenths of a kelvin.
std::vector<Component> thermal_zones() {
  std::vector<Component> zones;
  ComScope com;
  if (!com.usable()) return zones;
  ComPointer<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(locator.put())))) {
    return zones;
  }
  ComPointer<IWbemServices> services;
  const BString name_space(L"ROOT\\WMI");
  if (FAILED(locator->ConnectServer(name_space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put()))) {
    return zones;
  }
  CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  const BString language(L"WQL");
  const BString query(L"SELECT InstanceName, CurrentTemperature FROM MSAcpi_ThermalZoneTemperature");
  ComPointer<IEnumWbemClassObject> results;
  if (FAILED(services->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                 nullptr, results.put()))) {
    return zones;
  }
  while (true) {
    ComPointer<IWbemClassObject> zone;
    ULONG returned = 0;
    if (results->Next(static_cast<LONG>(WBEM_INFINITE), 1, zone.put(), &returned) != WBEM_S_NO_ERROR || returned == 0) {
      break;
    }
    Component component{"", std::numeric_limits<float>::quiet_NaN()};
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(zone->Get(L"InstanceName", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR) {
      component.label = windows::utf8(value.bstrVal);
    }
    VariantClear(&value);
    if (SUCCEEDED(zone->Get(L"CurrentTemperature", 0, &value, nullptr, nullptr)) &&
        (value.vt == VT_I4 || value.vt == VT_UI4)) {
      const double tenths_kelvin = value.vt == VT_I4 ? value.lVal : value.ulVal;
      if (tenths_kelvin > 0) component.celsius = static_cast<float>(tenths_kelvin / 10.0 - 273.15);
    }
    VariantClear(&value);
    zones.push_back(std::move(component));
  }
  return zones;
}

// Wine publishes no ACPI thermal zone, and its WMI service can block a query for good when
// its RPC service is not running (as in a headless session); there the list is empty at once.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WindowsComponents final : public ComponentList {
 public:
  void refresh() override { components_ = under_wine() ? std::vector<Component>() : thermal_zones(); }
  const std::vector<Component>& components() const override { return components_; }

 private:
  std::vector<Component> components_;
};

}  // namespace

Result<std::unique_ptr<ComponentList>> open_component_list(const std::filesystem::path& root) {
  if (root != "/") return fail("The temperature components of another root are not available on Windows");
  auto list = std::make_unique<WindowsComponents>();
  list->refresh();
  return std::unique_ptr<ComponentList>(std::move(list));
}

}  // namespace zirtavo::platform
