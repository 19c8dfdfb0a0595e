/*
 * Reads a provider's products from a JSON file under the platform root. A call parses the file,
 * picks the list whose key matches the provider and turns its objects into SecurityProduct values,
 * up to the caller's limit. The object holds nothing but the file's path, so calls share no parsed
 * data and a changed file shows at the next call. A missing file becomes the class-not-registered
 * error, while a file of the wrong shape becomes an invalid-data error.
 */
#include "agent/internal/platform/linux/security_center_linux.hpp"

#include <boost/json.hpp>
#include <memory>

#include "agent/internal/platform/linux/json_file_linux.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

namespace json = boost::json;

constexpr uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG

// Boost.JSON parses a whole number as int64 when it fits and as uint64 only above that, so both
// kinds are checked. 4294967295 is returned; 4294967296, -1, 1.0 and "1" all give nullopt, the
// same as a missing member.
std::optional<uint32_t> Number(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (!value) return std::nullopt;
  if (value->is_uint64() && value->as_uint64() <= UINT32_MAX) {
    return static_cast<uint32_t>(value->as_uint64());
  }
  if (value->is_int64() && value->as_int64() >= 0 && value->as_int64() <= UINT32_MAX) {
    return static_cast<uint32_t>(value->as_int64());
  }
  return std::nullopt;
}

std::string_view ListName(SecurityProvider provider) {
  switch (provider) {
    case SecurityProvider::kFirewall:
      return "firewall";
    case SecurityProvider::kAntivirus:
      return "antivirus";
    case SecurityProvider::kAntispyware:
      return "antispyware";
  }
  return "";
}

class LinuxSecurityCenter final : public SecurityCenter {
 public:
  explicit LinuxSecurityCenter(std::filesystem::path root) : file_(SecurityCenterFile(root)) {}

  base::Result<std::vector<SecurityProduct>> Products(SecurityProvider provider,
                                                      size_t max_products) const override {
    auto doc = ReadJsonFile(file_);
    if (!doc) {
      if (base::Is(doc.error(), ErrNotExist)) {
        return base::Fail(base::Error(std::make_shared<SystemError>(
            kClassNotRegistered, "Classe non enregistrée (0x80040154).")));
      }
      return base::Fail(doc.error());
    }
    if (!doc->is_object()) return base::Fail(FromCode(kErrorInvalidData));
    std::vector<SecurityProduct> products;
    const json::value* list = doc->as_object().if_contains(ListName(provider));
    // A missing list is a success with no products; a list that is present but not an array is an
    // error.
    if (!list) return products;
    if (!list->is_array()) return base::Fail(FromCode(kErrorInvalidData));
    for (const json::value& item : list->as_array()) {
      // Tested before the entry is read, so a limit of 0 gives an empty vector. Skipped entries do
      // not count towards the limit.
      if (products.size() >= max_products) break;
      // An entry that is not an object is an item the list could not hand out: skipped.
      if (!item.is_object()) continue;
      const json::object& fields = item.as_object();
      SecurityProduct product;
      if (const json::value* name = fields.if_contains("name"); name && name->is_string()) {
        product.name = std::string(name->as_string());
      }
      product.state = Number(fields, "state");
      product.signature_status = Number(fields, "signature_status");
      products.push_back(std::move(product));
    }
    return products;
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::filesystem::path SecurityCenterFile(const std::filesystem::path& platform_root) {
  return platform_root / "security-center" / "products.json";
}

std::shared_ptr<SecurityCenter> NewLinuxSecurityCenter(std::filesystem::path platform_root) {
  return std::make_shared<LinuxSecurityCenter>(std::move(platform_root));
}

}  // namespace vls::platform
