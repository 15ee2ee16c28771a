// The editor as a Windows host shows it: the host opens a frame window of the size that
// effEditGetRect reports, hands it to effEditOpen and runs its message loop; the plug-in's
// window appears inside at that size and paints. The test keeps a screenshot of the frame
// (editor.bmp in the working folder).
#include "Platform.h"
#include "VstHost.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace
{

// A frame window with no content of its own, as a host gives the editor.
HWND openFrame(int width, int height)
{
    static const char* const className = "ZoralTestHostFrame";
    static const bool registered = []
    {
        WNDCLASSA c{};
        c.lpfnWndProc = ::DefWindowProcA;
        c.hInstance = ::GetModuleHandleA(nullptr);
        c.lpszClassName = className;
        c.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
        return ::RegisterClassA(&c) != 0;
    }();
    if (!registered)
        return nullptr;
    RECT r{0, 0, width, height};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    ::AdjustWindowRect(&r, style, FALSE);
    HWND frame =
        ::CreateWindowA(className, "Zoral", style | WS_VISIBLE, 0, 0, r.right - r.left,
                        r.bottom - r.top, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    return frame;
}

// The window's client area as 32-bit BGRX pixels, read back from the screen.
std::vector<uint32_t> capture(HWND window, int width, int height)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    HDC screen = ::GetDC(window);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(window, screen);
    return pixels;
}

void writeBmp(const char* path, const std::vector<uint32_t>& pixels, int width, int height)
{
    const uint32_t imageBytes = static_cast<uint32_t>(pixels.size() * 4);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + imageBytes;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = -height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(pixels.data()), imageBytes);
}

// Runs the frame's message loop for a while, with the host's idle calls.
void runMessageLoop(const vsthost::Instance& plugin, int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until)
    {
        vsthost::platform::dispatchPendingMessages();
        plugin.dispatch(effEditIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(WindowsEditor, OpensInTheHostsFrameAtItsSizeAndPaints)
{
    vsthost::Instance plugin;
    ASSERT_NE(plugin.effect(), nullptr);
    ERect* rect = nullptr;
    plugin.dispatch(effEditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    // The editor's fixed logical size, at the display scale of Wine's default 96 dpi.
    ASSERT_EQ(width, 980);
    ASSERT_EQ(height, 700);

    HWND frame = openFrame(width, height);
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(plugin.dispatch(effEditOpen, 0, 0, frame), 0);
    runMessageLoop(plugin, 1500);

    HWND editor = ::GetWindow(frame, GW_CHILD);
    ASSERT_NE(editor, nullptr) << "no editor window inside the frame";
    EXPECT_TRUE(::IsWindowVisible(editor));
    RECT client{};
    ::GetClientRect(editor, &client);
    EXPECT_EQ(client.right - client.left, width);
    EXPECT_EQ(client.bottom - client.top, height);

    const std::vector<uint32_t> pixels = capture(frame, width, height);
    writeBmp("editor.bmp", pixels, width, height);
    std::set<uint32_t> colours;
    for (const uint32_t p : pixels)
        if (colours.size() < 64)
            colours.insert(p & 0xFFFFFF);
    EXPECT_GE(colours.size(), 8u) << "the editor painted (nearly) one colour: see editor.bmp";

    plugin.dispatch(effEditClose);
    runMessageLoop(plugin, 100);
    EXPECT_EQ(::GetWindow(frame, GW_CHILD), nullptr) << "the editor window outlives effEditClose";
    ::DestroyWindow(frame);
}

} // namespace
