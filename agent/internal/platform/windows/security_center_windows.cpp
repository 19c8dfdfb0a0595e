// The Security Center's product list through COM. Its interfaces (iwscapi.h) are not in
// mingw-w64's headers: they are declared here, each with the methods it is called through, in
// their order after IDispatch's.
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <oleauto.h>

#include <memory>
#include <thread>

#include "agent/internal/platform/windows/security_center_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

// IWscProduct {8C38232E-3A45-4A27-92B0-1A16A975F669}; its later methods are not used.
struct WscProduct : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_ProductName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProductState(int* state) = 0;  // an enum, int-sized
  virtual HRESULT STDMETHODCALLTYPE get_SignatureStatus(int* status) = 0;
};

// IWSCProductList.
struct WscProductList : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Initialize(ULONG provider) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Item(ULONG index, WscProduct** item) = 0;
};

constexpr CLSID kWscProductListClass = {
    0x17072F7B, 0x9ABE, 0x4A74, {0xA2, 0x61, 0x1E, 0xB7, 0x6B, 0x55, 0x10, 0x7A}};
constexpr IID kWscProductListInterface = {
    0x722A338C, 0x6E8E, 0x4E72, {0xAC, 0x27, 0x14, 0x17, 0xFB, 0x0C, 0x81, 0xC2}};

struct ComReleaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComReleaser>;

struct BstrFreer {
  void operator()(BSTR text) const { SysFreeString(text); }
};
using UniqueBstr = std::unique_ptr<OLECHAR, BstrFreer>;

// COM on the calling thread for the life of the object, in the multithreaded model.
class ComApartment {
 public:
  ComApartment() : status_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(status_)) CoUninitialize();
  }
  // A thread already in another model (RPC_E_CHANGED_MODE) serves as well, and is left as it is.
  HRESULT status() const { return status_ == RPC_E_CHANGED_MODE ? S_OK : status_; }

 private:
  HRESULT status_;
};

base::Error ComError(HRESULT status, std::string_view what) {
  return FromWin32(static_cast<DWORD>(status), what);
}

// A getter that fails leaves its property absent.
SecurityProduct Read(WscProduct& item) {
  SecurityProduct product;
  BSTR name = nullptr;
  const HRESULT name_status = item.get_ProductName(&name);
  UniqueBstr owned_name(name);
  if (SUCCEEDED(name_status) && owned_name) {
    product.name = Narrow(std::wstring_view(owned_name.get(), SysStringLen(owned_name.get())));
  }
  int state = 0;
  if (SUCCEEDED(item.get_ProductState(&state))) product.state = static_cast<uint32_t>(state);
  int signature_status = 0;
  if (SUCCEEDED(item.get_SignatureStatus(&signature_status))) {
    product.signature_status = static_cast<uint32_t>(signature_status);
  }
  return product;
}

base::Result<std::vector<SecurityProduct>> ReadProducts(SecurityProvider provider,
                                                        size_t max_products) {
  // Declared first, so that every object below is released before COM goes.
  ComApartment com;
  if (FAILED(com.status())) return base::Fail(ComError(com.status(), "CoInitializeEx"));
  WscProductList* raw_list = nullptr;
  HRESULT status = CoCreateInstance(kWscProductListClass, nullptr, CLSCTX_INPROC_SERVER,
                                    kWscProductListInterface, reinterpret_cast<void**>(&raw_list));
  ComPtr<WscProductList> list(raw_list);
  if (FAILED(status)) return base::Fail(ComError(status, "CoCreateInstance(WSCProductList)"));
  if (!list) return base::Fail(ComError(E_POINTER, "CoCreateInstance(WSCProductList)"));
  status = list->Initialize(static_cast<ULONG>(provider));
  if (FAILED(status)) return base::Fail(ComError(status, "IWSCProductList::Initialize"));
  LONG count = 0;
  status = list->get_Count(&count);
  if (FAILED(status)) return base::Fail(ComError(status, "IWSCProductList::get_Count"));

  std::vector<SecurityProduct> products;
  for (LONG index = 0; index < count && products.size() < max_products; ++index) {
    WscProduct* raw_item = nullptr;
    const HRESULT item_status = list->get_Item(static_cast<ULONG>(index), &raw_item);
    ComPtr<WscProduct> item(raw_item);
    if (FAILED(item_status) || !item) continue;
    products.push_back(Read(*item));
  }
  return products;
}

class WindowsSecurityCenter final : public SecurityCenter {
 public:
  // On a thread of its own: the caller's thread may have COM in any model, or none.
  base::Result<std::vector<SecurityProduct>> Products(SecurityProvider provider,
                                                      size_t max_products) const override {
    base::Result<std::vector<SecurityProduct>> result;
    std::thread([&] { result = ReadProducts(provider, max_products); }).join();
    return result;
  }
};

}  // namespace

std::shared_ptr<SecurityCenter> NewWindowsSecurityCenter() {
  return std::make_shared<WindowsSecurityCenter>();
}

}  // namespace vls::platform
