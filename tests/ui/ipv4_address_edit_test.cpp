// The IPv4 address field: typing, pasting and a blank part, on a real widget.
#include "ui/ipv4_address_edit.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace pendrake {

namespace {

TEST(Ipv4AddressEditTest, TypingStopsAtWhatCannotBeAnAddress) {
  Ipv4AddressEdit edit;
  // The x is refused, and so are the third 9 (299 is no octet) and the fourth.
  QTest::keyClicks(&edit, "127.168x.1.2999");
  EXPECT_EQ(edit.text().toStdString(), "127.168.1.29");
  EXPECT_EQ(edit.address(), 0x7FA8011DU);
}

TEST(Ipv4AddressEditTest, APastedAddressIsTakenWholeWithoutItsBlanks) {
  Ipv4AddressEdit edit;
  QApplication::clipboard()->setText(" 127.20.30.40\n");
  edit.paste();
  EXPECT_EQ(edit.text().toStdString(), "127.20.30.40");

  QApplication::clipboard()->setText("example.org");
  edit.selectAll();
  edit.paste();
  EXPECT_EQ(edit.text().toStdString(), "127.20.30.40");
}

TEST(Ipv4AddressEditTest, ABlankPartReadsAsZero) {
  Ipv4AddressEdit edit;
  edit.setText("10..7");
  EXPECT_EQ(edit.address(), 0x0A000700U);
  edit.SetAddress(0x7F000001);
  EXPECT_EQ(edit.text().toStdString(), "127.0.0.1");
}

}  // namespace

}  // namespace pendrake
