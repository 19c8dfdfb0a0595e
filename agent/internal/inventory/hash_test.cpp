/*
 * Checks the inventory hash and the hardware fingerprint against SHA-256 digests computed
 * separately from known text or encodings. For the hash, a walker uses protobuf reflection to
 * build one nearly empty message per schema field and hands each to a callback, so a field added
 * to the schema is tested without naming it here. The fingerprint tests fill fake firmware and
 * registry sources and compare with the exact text that should have been hashed.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <set>

#include "agent/internal/inventory/fixtures_for_tests.hpp"
#include "agent/internal/inventory/inventory.hpp"
#include "base/hex.hpp"

namespace vls::inventory {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Uses OpenSSL's one-shot SHA256, while the fingerprint code goes through EVP_Digest, so the
// expected value does not come from the function being tested.
std::string Sha256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Sets one field (the first element of a repeated one) to a value it does not hold yet.
void Change(Message& msg, const FieldDescriptor* field) {
  const auto* reflection = msg.GetReflection();
  bool repeated = field->is_repeated();
  // The message passed in starts empty, so a non-default value is enough: "x", true, 7 or enum
  // number 1. Only the string case handles repeated fields; a repeated field of another type needs
  // an AddXxx call, as protobuf's singular setters reject it.
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      repeated ? reflection->AddString(&msg, field, "x") : reflection->SetString(&msg, field, "x");
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      reflection->SetBool(&msg, field, true);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      reflection->SetUInt32(&msg, field, 7);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      reflection->SetUInt64(&msg, field, 7);
      break;
    case FieldDescriptor::CPPTYPE_INT32:
      reflection->SetInt32(&msg, field, 7);
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      reflection->SetInt64(&msg, field, 7);
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      reflection->SetEnumValue(&msg, field, 1);
      break;
    default:
      FAIL() << "field type not covered: " << field->full_name();
  }
}

// Calls `visit` with a copy of `empty` in which one leaf field, at any depth, is changed; and
// with one where only a sub-message is made present.
void EachChange(const Message& empty, const std::function<void(const Message&, std::string)>& visit,
                std::set<const google::protobuf::Descriptor*> path = {}) {
  const auto* descriptor = empty.GetDescriptor();
  // `path` is passed by value, so it holds just the message types on the way down to this one. A
  // type that contains itself ends the recursion, while a type used by two sibling fields is
  // walked under both.
  if (!path.insert(descriptor).second) return;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    std::unique_ptr<Message> copy(empty.New());
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      Message* sub = field->is_repeated()
                         ? copy->GetReflection()->AddMessage(copy.get(), field)
                         : copy->GetReflection()->MutableMessage(copy.get(), field);
      visit(*copy, field->full_name() + " present");
      // The recursion works on the sub-message alone. The lambda puts each changed sub-message
      // into a fresh outer message, once per level on the way back up, so the first caller's
      // `visit` receives a whole top-level message.
      EachChange(
          *sub,
          [&](const Message& changed_sub, std::string name) {
            std::unique_ptr<Message> outer(empty.New());
            Message* slot = field->is_repeated()
                                ? outer->GetReflection()->AddMessage(outer.get(), field)
                                : outer->GetReflection()->MutableMessage(outer.get(), field);
            slot->CopyFrom(changed_sub);
            visit(*outer, name);
          },
          path);
      continue;
    }
    Change(*copy, field);
    visit(*copy, field->full_name());
  }
}

TEST(HashTest, IsTheSha256OfTheDeterministicEncodingAndStable) {
  FakeSources pc;
  pc.firmware->rsmb = RawTable(RealDmiStructures());
  pc.SetSecurityCenter(R"({"antivirus": [{"name": "AV", "state": 0}]})");
  // Both collections read the same fakes and a clock the test never moves, so a difference between
  // the two hashes would come from the gathering or the encoding.
  agentv1::Inventory first = Collect(pc.sources(), true, "127.0.0.1:1", nullptr, nullptr);
  agentv1::Inventory second = Collect(pc.sources(), true, "127.0.0.1:1", nullptr, nullptr);
  std::string hash = Hash(first);
  ASSERT_EQ(hash.size(), 32u);
  EXPECT_EQ(Hash(second), hash);
  EXPECT_EQ(base::HexEncode(hash), Sha256Hex(*agentv1::EncodeDeterministic(first)));
  // The hash of the empty inventory (empty encoding) is the SHA-256 of nothing.
  EXPECT_EQ(base::HexEncode(Hash(agentv1::Inventory())),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashTest, EveryFieldChangesIt) {
  // Starting with the empty inventory's hash makes the insert below fail for a field the hash
  // ignores, and also for two changes that hash alike.
  std::set<std::string> hashes = {Hash(agentv1::Inventory())};
  size_t changes = 0;
  EachChange(agentv1::Inventory(), [&](const Message& changed, std::string name) {
    std::string hash = Hash(static_cast<const agentv1::Inventory&>(changed));
    ASSERT_EQ(hash.size(), 32u) << name;
    EXPECT_TRUE(hashes.insert(hash).second) << name << " does not change the hash";
    ++changes;
  });
  // Guards against a walk that visits little or nothing, which would pass without checking
  // anything.
  EXPECT_GT(changes, 50u);
}

TEST(HashTest, AnInventoryThatCannotBeEncodedHasNoHash) {
  agentv1::Inventory inventory;
  inventory.set_logged_on_user("\xff\xfe");  // not UTF-8
  // Even an empty inventory hashes to 32 bytes, so an empty result can only mean that encoding
  // failed.
  EXPECT_EQ(Hash(inventory), "");
}

TEST(FingerprintTest, Text) {
  EXPECT_EQ(FingerprintText("00112233445566778899aabbccddeeff", "SN1", "Contoso", "Laptop 14"),
            "vls-hw-v1|00112233445566778899aabbccddeeff|SN1|Contoso|Laptop 14");
  EXPECT_EQ(FingerprintText("", "", "", ""), "vls-hw-v1||||");
  EXPECT_EQ(FingerprintText("", "SN1", "", "M"), "vls-hw-v1||SN1||M");
}

TEST(FingerprintTest, HashesTheSmbiosIdentityAndTheBiosKey) {
  FakeSources pc;
  pc.firmware->rsmb = RawTable(RealDmiStructures());
  // The spaces around the name matter: the expected text below has none, so this also checks
  // trimming.
  SetRegistryValue(*pc.registry, "HARDWARE\\DESCRIPTION\\System\\BIOS", "SystemManufacturer",
                   platform::Value::String(" Hewlett-Packard "));
  SetRegistryValue(*pc.registry, "HARDWARE\\DESCRIPTION\\System\\BIOS", "SystemProductName",
                   platform::Value::String("HP Pavilion dv6 Notebook PC"));
  std::string fingerprint = HardwareFingerprint(pc.sources());
  ASSERT_EQ(fingerprint.size(), 32u);
  EXPECT_EQ(base::HexEncode(fingerprint),
            Sha256Hex("vls-hw-v1|564c53303030303030310011223344cc|VLS0000001|Hewlett-Packard|"
                      "HP Pavilion dv6 Notebook PC"));

  // A System Information structure too short for a UUID: nothing before the serial number.
  pc.firmware->rsmb = RawTable({1, 8, 0x01, 0x00, 1, 2, 3, 2, 'H', 'P', 0, 'S', 'N', '9', 0, 0});
  // The structure's length is 8, and the UUID would start at offset 8. Its last byte, 2, selects
  // the second string, SN9, as the serial number. The manufacturer is still the registry's, not
  // the table's "HP".
  EXPECT_EQ(base::HexEncode(HardwareFingerprint(pc.sources())),
            Sha256Hex("vls-hw-v1||SN9|Hewlett-Packard|HP Pavilion dv6 Notebook PC"));

  FakeSources nothing;
  EXPECT_EQ(base::HexEncode(HardwareFingerprint(nothing.sources())), Sha256Hex("vls-hw-v1||||"));
}

}  // namespace
}  // namespace vls::inventory
