// The digests of the run's manifest, from libcrypto on Linux and CNG under
// wine: the published vectors (FIPS 180-2 for SHA-256, RFC 1321 for MD5),
// the same value however the bytes are split, a file's digest its bytes',
// and a written file's digest what went into it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "digest.h"
#include "outputfolder.h"
#include "tests/support/tempfolder.h"

namespace {

using tdb::DigestKind;
using tdb::digestHex;

struct Vector {
  DigestKind kind;
  std::string message;
  const char* digest;
};

const Vector kVectors[] = {
    {DigestKind::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestKind::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestKind::sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {DigestKind::sha256, std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {DigestKind::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestKind::md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {DigestKind::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestKind::md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {DigestKind::md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {DigestKind::md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class PublishedVector : public testing::TestWithParam<Vector> {};

TEST_P(PublishedVector, WholeAndInPieces) {
  const Vector& v = GetParam();
  EXPECT_EQ(digestHex(v.kind, v.message), v.digest);
  // Pieces that cross the 64-byte blocks at odd places.
  tdb::Digest pieces(v.kind);
  for (size_t at = 0, size = 1; at < v.message.size(); at += size, size = size * 3 % 127 + 1) {
    pieces.add(std::string_view(v.message).substr(at, size));
  }
  EXPECT_EQ(pieces.hex(), v.digest);
}

INSTANTIATE_TEST_SUITE_P(Digests, PublishedVector, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& info) {
                           return std::string(info.param.kind == DigestKind::sha256 ? "sha256_" : "md5_") +
                                  std::to_string(info.index);
                         });

TEST(Digest, FileAndWrittenFileHaveTheDigestsOfTheirBytes) {
  tdbtest::TempFolder folder("digest");
  std::string bytes;
  for (int i = 0; i < 3000000; ++i) bytes.push_back(static_cast<char>(i * 7 % 251));
  tdb::OutputFolder out;
  ASSERT_TRUE(out.open(folder.path()));
  tdb::OutputFile file;
  std::string error;
  ASSERT_TRUE(out.create("written.bin", false, file, error)) << error;
  EXPECT_TRUE(file.sha256().empty()) << "no digest before the file is closed";
  ASSERT_TRUE(file.write(std::string_view(bytes).substr(0, 12345), error) &&
              file.write(std::string_view(bytes).substr(12345), error) && file.close(error))
      << error;
  EXPECT_EQ(file.sha256(), digestHex(DigestKind::sha256, bytes));

  tdb::FileDigests digests;
  ASSERT_TRUE(tdb::digestFile(folder.path() / "written.bin", true, digests, error)) << error;
  EXPECT_EQ(digests.sha256, digestHex(DigestKind::sha256, bytes));
  EXPECT_EQ(digests.md5, digestHex(DigestKind::md5, bytes));
  // A large file has its MD5 taken on a thread of its own, piece by piece
  // beside the SHA-256: the same digests, to the odd piece at its end.
  bytes += bytes + bytes + "odd tail";
  ASSERT_TRUE(out.writeFile("large.bin", false, bytes, error)) << error;
  ASSERT_TRUE(tdb::digestFile(folder.path() / "large.bin", true, digests, error)) << error;
  EXPECT_EQ(digests.sha256, digestHex(DigestKind::sha256, bytes));
  EXPECT_EQ(digests.md5, digestHex(DigestKind::md5, bytes));
  ASSERT_TRUE(tdb::digestFile(folder.path() / "large.bin", false, digests, error)) << error;
  EXPECT_EQ(digests.sha256, digestHex(DigestKind::sha256, bytes));
  EXPECT_TRUE(digests.md5.empty());
  EXPECT_FALSE(tdb::digestFile(folder.path() / "absent.bin", true, digests, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
