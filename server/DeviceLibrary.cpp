// The device library z8055-server serves.
#include "server/DeviceLibrary.h"

#include <type_traits>

#include "platform/Module.h"

namespace {

// Sets the member `Member` to the function at `address`, as the member's type.
template <auto Member>
void Set(Z8055DeviceFunctions& library, void* address) {
  using Function = std::remove_reference_t<decltype(library.*Member)>;
  // The address comes untyped, so nothing checks that the library's function really has the
  // member's signature; only the name ties them together.
  library.*Member = reinterpret_cast<Function>(address);
}

// The members have different function types, so each row carries its own instance of Set behind
// one common signature, which lets a single loop bind them all.
struct Binding {
  const char* name;
  void (*set)(Z8055DeviceFunctions& library, void* address);
};

constexpr Binding kBindings[] = {
    {"OpenDevice", Set<&Z8055DeviceFunctions::OpenDevice>},
    {"CloseDevice", Set<&Z8055DeviceFunctions::CloseDevice>},
    {"ReadAnalogChannel", Set<&Z8055DeviceFunctions::ReadAnalogChannel>},
    {"ReadCounter", Set<&Z8055DeviceFunctions::ReadCounter>},
    {"OutputAnalogChannel", Set<&Z8055DeviceFunctions::OutputAnalogChannel>},
    {"ReadDigitalChannel", Set<&Z8055DeviceFunctions::ReadDigitalChannel>},
    {"SetDigitalChannel", Set<&Z8055DeviceFunctions::SetDigitalChannel>},
    {"ClearDigitalChannel", Set<&Z8055DeviceFunctions::ClearDigitalChannel>},
    {"ResetCounter", Set<&Z8055DeviceFunctions::ResetCounter>},
};

}  // namespace

// The module stays loaded after a successful return, because the pointers in `library` lead into
// it. After a non-empty answer `library` must not be called: some members may be null.
std::string LoadDeviceLibrary(const char* file, Z8055DeviceFunctions& library) {
  char why[512];
  const platform::Module module = platform::LoadModule(file, why, sizeof why);
  if (module == nullptr) return std::string("cannot load the device library ") + file + ": " + why;
  std::string missing;
  for (const Binding& binding : kBindings) {
    void* const address = platform::ModuleFunction(module, binding.name);
    // The loop goes on after a missing function so that one message names them all, as in "lacks
    // ReadCounter, ResetCounter".
    if (address == nullptr) missing += std::string(missing.empty() ? "" : ", ") + binding.name;
    binding.set(library, address);
  }
  if (!missing.empty()) {
    return std::string("the device library ") + file + " lacks " + missing;
  }
  return {};
}
