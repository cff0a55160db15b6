// Block devices under a fake sysfs tree, and the pieces of the label chain that read text.
#include "management/providers/disks/block_device.h"
#include "management/providers/disks/volume_label.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrow::wbem::disks {
namespace {

using namespace std::string_literals;

const std::string kSys = KESTROW_FIXTURES "/mounts/sys";
const std::string kDev = KESTROW_FIXTURES "/mounts/dev";

TEST(DiskBlockDevice, ReadsTheDiskOfEachDevice) {
  const struct {
    const char* name;
    unsigned major, minor;
    const char* source;
    bool removable, usb, optical, ram;
  } cases[] = {
      {"internal partition", 8, 2, "/dev/sda2", false, false, false, false},
      {"USB partition", 8, 17, "/dev/sdb1", false, true, false, false},
      {"card reader with the removable flag", 8, 33, "/dev/sdc1", true, false, false, false},
      {"whole-disk optical drive", 11, 0, "/dev/sr0", true, false, true, false},
      {"zram", 252, 0, "/dev/zram0", false, false, false, true},
      {"loop device", 7, 0, "/dev/loop0", false, false, false, false},
      {"mapped device over a USB partition", 253, 0, "/dev/mapper/luks-vault", false, true, false, false},
      {"anonymous number, found by the source's name (btrfs)", 0, 31, "/dev/sda3", false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto number = c.major != 0 ? std::optional(DeviceNumber{c.major, c.minor}) : std::nullopt;
    const auto info = ProbeBlockDevice(kSys, number, c.source);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->removable, c.removable) << c.name;
    EXPECT_EQ(info->usb, c.usb) << c.name;
    EXPECT_EQ(info->optical, c.optical) << c.name;
    EXPECT_EQ(info->ram, c.ram) << c.name;
  }
}

TEST(DiskBlockDevice, NoDeviceWithoutASysfsEntry) {
  EXPECT_FALSE(ProbeBlockDevice(kSys, DeviceNumber{8, 4}, "/dev/sda4"));  // not in the tree
  EXPECT_FALSE(ProbeBlockDevice(kSys, std::nullopt, "overlay"));          // no device at all
  EXPECT_FALSE(ProbeBlockDevice(kSys, std::nullopt, "server:/export"));
  EXPECT_FALSE(ProbeBlockDevice(kSys, std::nullopt, "/dev/"));
  EXPECT_FALSE(ProbeBlockDevice(kSys, std::nullopt, "/dev/.."));
  EXPECT_FALSE(ProbeBlockDevice(KESTROW_FIXTURES "/mounts/no-such-sys", DeviceNumber{8, 2}, "/dev/sda2"));
}

TEST(DiskBlockDevice, FlagFileText) {
  EXPECT_TRUE(FlagFileSet("1\n"));
  EXPECT_TRUE(FlagFileSet("1"));
  for (const std::string& text : {""s, "0\n"s, "10\n"s, "\n"s, "yes"s, "1\0"s, "\xff"s}) EXPECT_FALSE(FlagFileSet(text)) << text;
}

TEST(DiskBlockDevice, DeviceNodePathIsUnderTheDevRoot) {
  EXPECT_EQ(DeviceNodePath("/tmp/dev", "/dev/sdb1"), "/tmp/dev/sdb1");
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/mapper/x"), "/dev/mapper/x");
  EXPECT_EQ(DeviceNodePath("/dev", "server:/dev/x"), "");
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/"), "");
  EXPECT_EQ(DeviceNodePath("/dev", ""), "");
  // A source that climbs out of /dev (a FUSE daemon names its source freely) names no node.
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/../mnt/stuck/x"), "");
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/mapper/../../etc"), "");
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/.."), "");
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/..x"), "/dev/..x");
}

TEST(DiskVolumeLabel, UdevNamesAreDecoded) {
  const struct {
    std::string name, expected;
  } cases[] = {
      {"plain", "plain"},
      {"USB\\x20STICK", "USB STICK"},
      {"a\\x2fb", "a/b"},
      {"caf\\xc3\\xa9", "caf\xc3\xa9"},
      {"\\x5cx20", "\\x20"},  // an escaped backslash is not read again
      {"bad\\xzz", "bad\\xzz"},
      {"short\\x2", "short\\x2"},
      {"end\\", "end\\"},
      {"\\x", "\\x"},
      {"", ""},
      {"\\x00x", "\0x"s},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUdevName(c.name), c.expected) << c.name;
}

TEST(DiskVolumeLabel, LabelEndsAtTheFirstNul) {
  EXPECT_EQ(LabelFromBuffer("DATA\0\0\0"s), "DATA");
  EXPECT_EQ(LabelFromBuffer("\0DATA"s), "");
  const std::string full(256, 'L');
  EXPECT_EQ(LabelFromBuffer(full), full);
  const std::string longest = std::string(255, 'x') + '\0';
  EXPECT_EQ(LabelFromBuffer(longest).size(), 255u);
}

}  // namespace
}  // namespace kestrow::wbem::disks
