/*
 * Checks a byte buffer that owns its memory: allocation, copying, appending, handing over and
 * checked access. The rule behind the tests is that an empty buffer has size 0 and a null pointer,
 * whether it got there by a zero allocation, a refused copy or a swap.
 */
#include "qzbiz/core/AutoBuffer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qzbiz {
namespace {

const uint8_t kBytes[] = {1, 2, 3, 4, 5};

void ExpectThrowsWith(const CAutoBuffer& buffer, uint32_t index, const char* message) {
    try {
        (void)buffer[index];
        // Without this, a subscript that threw nothing would let the test pass.
        ADD_FAILURE() << "no exception for index " << index;
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

TEST(AutoBuffer, AllocateZeroesAndKeepsTheInvariant) {
    CAutoBuffer buffer(4);
    ASSERT_EQ(buffer.GetBufferSize(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], 0);
    // A non-zero byte is planted so that the later check proves a same-size allocation clears the
    // bytes it reuses.
    buffer[1] = 9;
    const uint8_t* before = buffer.GetBuffer();
    EXPECT_TRUE(buffer.AllocateBuffer(4));
    EXPECT_EQ(buffer.GetBuffer(), before);  // same size reuses the bytes
    EXPECT_EQ(buffer[1], 0);
    EXPECT_FALSE(buffer.AllocateBuffer(0));
    EXPECT_EQ(buffer.GetBufferSize(), 0u);
    EXPECT_EQ(buffer.GetBuffer(), nullptr);
}

TEST(AutoBuffer, CopyAppendAndString) {
    CAutoBuffer buffer;
    EXPECT_FALSE(buffer.CopyBuffer(kBytes, 0));
    EXPECT_EQ(buffer.GetBuffer(), nullptr);
    EXPECT_FALSE(buffer.CopyBuffer(nullptr, 3));
    ASSERT_TRUE(buffer.CopyBuffer(kBytes, 2));
    buffer.AppendBuffer(kBytes + 2, 3);
    // The length is given because the bytes are binary data, not terminated text.
    EXPECT_EQ(buffer.ToString(), std::string("\1\2\3\4\5", 5));
    CAutoBuffer empty;
    empty.AppendBuffer(kBytes, 1);
    EXPECT_EQ(empty.ToString(), std::string("\1", 1));
    EXPECT_EQ(CAutoBuffer().ToString(), "");
}

TEST(AutoBuffer, CopiesAreDeepAndSelfAssignmentIsHarmless) {
    CAutoBuffer buffer;
    buffer.CopyBuffer(kBytes, 5);
    CAutoBuffer copy(buffer);
    copy[0] = 42;
    EXPECT_EQ(buffer[0], 1);
    CAutoBuffer assigned;
    assigned = buffer;
    EXPECT_NE(assigned.GetBuffer(), buffer.GetBuffer());
    EXPECT_EQ(assigned.ToString(), buffer.ToString());
    // Assigning through a reference reaches the self-assignment path without the compiler warning
    // that a plain self-assignment can raise.
    auto& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.ToString(), buffer.ToString());
}

TEST(AutoBuffer, AttachAndSwapMoveOwnership) {
    auto* raw = new uint8_t[3]{7, 8, 9};
    CAutoBuffer buffer(10);
    EXPECT_TRUE(buffer.AttachBuffer(raw, 3));
    // Attaching nulls the caller's pointer, leaving the buffer as sole owner of the array, so the
    // test must not delete it.
    EXPECT_EQ(raw, nullptr);
    // The escapes are octal: \10 is 8 and \11 is 9.
    EXPECT_EQ(buffer.ToString(), "\7\10\11");
    CAutoBuffer other;
    other.SwapBuffer(buffer);
    EXPECT_EQ(buffer.GetBufferSize(), 0u);
    EXPECT_EQ(buffer.GetBuffer(), nullptr);
    EXPECT_EQ(other.GetBufferSize(), 3u);
}

TEST(AutoBuffer, SubscriptIsChecked) {
    CAutoBuffer buffer;
    ExpectThrowsWith(buffer, 0, "empty pointer");
    buffer.CopyBuffer(kBytes, 5);
    EXPECT_EQ(buffer[4], 5);
    // Five bytes have indexes 0 to 4, so 5 is the first one refused, with a message distinct from
    // the empty buffer's.
    ExpectThrowsWith(buffer, 5, "out of index");
}

}  // namespace
}  // namespace qzbiz
