/*
 * Gathers memory size, drives, processor brand and display adapters from Windows.
 * take_system_snapshot collects the first three through calls that show failure as zero, an empty
 * list or no value, so it has no error to return. The adapter query stands apart and returns a
 * Result: it starts COM on the calling thread, runs the WMI query in a nested call, and ends COM
 * once that call has released its objects. Each row's variants become plain values through
 * name_property and unsigned_property, and one unreadable row fails the whole query.
 */
#include "platform/system_facts.hpp"

#include <windows.h>
// windows.h first: the COM and WMI headers need its types.
#include <oleauto.h>
#include <wbemidl.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/result.hpp"
#include "platform/cpuid.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/wmi_value.hpp"

namespace mk::platform {
namespace {

using windows::to_utf8;

std::uint64_t memory_total() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in first. A total of 0 tells
  // the caller that the size is unknown.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

std::optional<std::string> processor_brand() {
  return cpuid_brand();
}

std::vector<DiskVolume> disks() {
  std::vector<DiskVolume> volumes;
  std::wstring roots(256, L'\0');
  DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
  // When the buffer is too small, the call returns the size it needs, final null included, so a
  // length above the buffer's size asks for a second try with exactly that much room.
  if (length > roots.size()) {
    roots.resize(length);
    length = ::GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
  }
  // Covers failure, and also a drive list that grew between the two calls: the text would then be
  // incomplete, so no volumes are reported.
  if (length == 0 || length > roots.size()) return volumes;
  roots.resize(length);

  // An empty card reader or optical drive would otherwise ask the user to insert a disk.
  DWORD old_mode = 0;
  // The mode belongs to this thread and outlives the function, so it is put back after the loop,
  // but only if this call succeeded and filled in old_mode.
  const bool quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old_mode);
  for (std::size_t start = 0; start < roots.size();) {
    std::size_t end = roots.find(L'\0', start);
    if (end == std::wstring::npos) end = roots.size();
    const std::wstring root = roots.substr(start, end - start);
    start = end + 1;
    if (root.empty()) continue;
    const UINT type = ::GetDriveTypeW(root.c_str());
    // Network, optical and RAM drives are left out.
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
    ULARGE_INTEGER total{};
    // A drive that cannot be read, such as a card reader with no card, stays in the list with
    // capacity 0. Where disk quotas apply, the total is what the calling user may use, not the
    // size of the volume.
    const std::uint64_t capacity =
        ::GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, nullptr) ? total.QuadPart : 0;
    volumes.push_back({to_utf8(root), capacity});
  }
  if (quiet) ::SetThreadErrorMode(old_mode, nullptr);
  return volumes;
}

// Owns one COM interface pointer.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // A copy would release the same reference twice.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (ptr_ != nullptr) ptr_->Release();
  }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  // For a call that stores a new reference here. It does not release a pointer already held, so
  // the ComRef must still be empty; the row loop declares a new one for each pass for that reason.
  T** out() { return &ptr_; }

 private:
  T* ptr_ = nullptr;
};

// Owns a BSTR, whose length is stored in front of its characters; a plain wide literal has no such
// prefix and cannot stand in for it. A temporary Bstr in a call's arguments lives until the full
// expression ends, so it outlasts the call.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : text_(::SysAllocString(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(text_); }
  operator BSTR() const { return text_; }

 private:
  BSTR text_;
};

class Variant {
 public:
  Variant() { ::VariantInit(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { ::VariantClear(&value_); }
  // Clears the old value before the slot is filled again, so one Variant can serve several
  // properties without leaking a string. Whatever still points into the old value is invalid
  // afterwards; name_property has copied its text by then.
  VARIANT* out() {
    ::VariantClear(&value_);
    return &value_;
  }
  const VARIANT& get() const { return value_; }

 private:
  VARIANT value_;
};

// The error's own description: the system's text where it has one (WMI's own
// codes have none), and always the code, which is what a search will find.
std::string describe(HRESULT result) {
  // The text takes 11 characters with its null: "0x", eight hex digits and the terminator.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  if (auto message = windows::system_message(static_cast<DWORD>(result))) {
    return *message + " (" + code + ")";
  }
  return std::string("HRESULT ") + code;
}

Result<std::optional<std::string>> name_property(const VARIANT& value) {
  // A property without a value is an answer, not an error.
  if (value.vt == VT_NULL || value.vt == VT_EMPTY) return std::nullopt;
  if (value.vt != VT_BSTR) {
    return failure("Name has variant type " + std::to_string(value.vt) + ", not text");
  }
  // The length comes from the BSTR itself, so embedded nulls are kept. A null BSTR counts as
  // length 0 and gives empty text rather than none.
  return to_utf8(std::wstring_view(value.bstrVal, ::SysStringLen(value.bstrVal)));
}

// COM must already be running on this thread. The interfaces are locals, so every return path,
// early failures included, releases them before the caller ends COM.
Result<std::vector<VideoController>> query_on_com_thread() {
  const auto connection_failed = [](HRESULT result) {
    return failure("WMI connection to ROOT\\CIMV2 failed: " + describe(result));
  };
  ComRef<IWbemLocator> locator;
  HRESULT result = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWbemLocator, reinterpret_cast<void**>(locator.out()));
  if (FAILED(result)) return connection_failed(result);
  ComRef<IWbemServices> services;
  result = locator->ConnectServer(Bstr(L"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr,
                                  nullptr, services.out());
  if (FAILED(result)) return connection_failed(result);
  // Sets how calls through this proxy authenticate and lets WMI impersonate the caller. It applies
  // to the services pointer, so it has to come after ConnectServer and before the query.
  result =
      ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                          RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(result)) return connection_failed(result);

  const auto query_failed = [](const std::string& detail) {
    return failure("Win32_VideoController query failed: " + detail);
  };
  ComRef<IEnumWbemClassObject> rows;
  // With these flags the call returns before the query has finished, so an error in it may appear
  // only at Next. Both results are therefore checked. The rows can be walked once, forwards.
  result = services->ExecQuery(
      Bstr(L"WQL"), Bstr(L"SELECT Name, AdapterRAM FROM Win32_VideoController"),
      WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, rows.out());
  if (FAILED(result)) return query_failed(describe(result));

  std::vector<VideoController> controllers;
  while (true) {
    ComRef<IWbemClassObject> row;
    ULONG returned = 0;
    // Waits without limit for one row. The end of the rows is a success code, which FAILED does
    // not catch; the returned count of 0 ends the loop.
    result = rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, row.out(), &returned);
    if (FAILED(result)) return query_failed(describe(result));
    if (returned == 0) break;

    VideoController controller;
    Variant value;
    CIMTYPE type = CIM_EMPTY;
    result = row->Get(L"Name", 0, value.out(), &type, nullptr);
    if (FAILED(result)) return query_failed(describe(result));
    auto name = name_property(value.get());
    if (!name) return query_failed(name.error());
    controller.name = std::move(*name);

    // This overwrites both value and type, so unsigned_property below sees the CIM type of
    // AdapterRAM and not that of Name.
    result = row->Get(L"AdapterRAM", 0, value.out(), &type, nullptr);
    if (FAILED(result)) return query_failed(describe(result));
    auto memory = windows::unsigned_property(value.get(), type);
    if (!memory) return query_failed("AdapterRAM " + memory.error());
    controller.adapter_ram = *memory;
    controllers.push_back(std::move(controller));
  }
  return controllers;
}

}  // namespace

namespace windows {

// Unsigned containers are returned as they are. Signed ones are first widened into signed_value
// and then read by CIM type in the second switch, as the container alone does not show whether a
// minus sign is real.
Result<std::optional<std::uint64_t>> unsigned_property(const VARIANT& value, CIMTYPE type) {
  std::int64_t signed_value = 0;
  switch (value.vt) {
    case VT_NULL:
    case VT_EMPTY:
      return std::nullopt;
    case VT_UI1:
      return value.bVal;
    case VT_UI2:
      return value.uiVal;
    case VT_UI4:
      return value.ulVal;
    case VT_UINT:
      return value.uintVal;
    case VT_UI8:
      return value.ullVal;
    case VT_I1:
      // A signed byte: its sign is meant to extend.
      signed_value = value.cVal;  // NOLINT(bugprone-signed-char-misuse)
      break;
    case VT_I2:
      signed_value = value.iVal;
      break;
    case VT_I4:
      signed_value = value.lVal;
      break;
    case VT_INT:
      signed_value = value.intVal;
      break;
    case VT_I8:
      signed_value = value.llVal;
      break;
    case VT_BSTR:
      if (type == CIM_UINT64 || type == CIM_SINT64) {
        const std::string text =
            to_utf8(std::wstring_view(value.bstrVal, ::SysStringLen(value.bstrVal)));
        std::uint64_t parsed = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // The whole text must be one number that fits 64 bits. Empty text, "12 " and "-5" all
        // fail, the last because from_chars takes no minus sign for an unsigned type, even when
        // the CIM type is signed.
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
          return failure("is not an unsigned integer: " + text);
        }
        return parsed;
      }
      [[fallthrough]];
    default:
      return failure("has variant type " + std::to_string(value.vt) + ", not an unsigned integer");
  }
  // A signed container of an unsigned CIM type holds that type's bits.
  switch (type) {
    case CIM_UINT8:
      return static_cast<std::uint8_t>(signed_value);
    case CIM_UINT16:
      return static_cast<std::uint16_t>(signed_value);
    case CIM_UINT32:
      // The cast drops the extended sign bits: -1048576 becomes 4294967296 - 1048576 = 4293918720.
      return static_cast<std::uint32_t>(signed_value);
    case CIM_UINT64:
      return static_cast<std::uint64_t>(signed_value);
    default:
      break;
  }
  // Here the CIM type is signed or not an integer type listed above, so a minus sign is real and
  // has no unsigned reading.
  if (signed_value < 0) return failure("is negative: " + std::to_string(signed_value));
  return static_cast<std::uint64_t>(signed_value);
}

}  // namespace windows

SystemSnapshot take_system_snapshot() {
  SystemSnapshot snapshot;
  snapshot.memory_total_bytes = memory_total();
  snapshot.processor_brand = processor_brand();
  snapshot.disks = disks();
  return snapshot;
}

Result<std::vector<VideoController>> query_video_controllers() {
  HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // A thread already set up as a single-threaded apartment fails here. The return skips
  // CoUninitialize, which may only balance a successful start.
  if (FAILED(result)) return failure("COM initialisation failed: " + describe(result));
  // Security is per process: whoever set it first (an earlier query, the web
  // view) already chose, and that answer is RPC_E_TOO_LATE.
  result = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // Both branches store their result here so that they share the one CoUninitialize below.
  Result<std::vector<VideoController>> outcome;
  if (FAILED(result) && result != RPC_E_TOO_LATE) {
    outcome = failure("COM initialisation failed: " + describe(result));
  } else {
    // Every COM object of the query is released inside this call, before COM ends.
    outcome = query_on_com_thread();
  }
  ::CoUninitialize();
  return outcome;
}

std::string_view video_controller_source() {
  return "Win32_VideoController";
}

void write_to_stderr(std::string_view bytes) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  // A process without a standard error stream, such as a windowed one with no console, gets null,
  // and the bytes are dropped.
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace mk::platform
