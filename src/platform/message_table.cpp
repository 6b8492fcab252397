// The system messages of a Chinese-language Windows for the codes the system meets
// in practice: the simulated machine's message table. The Windows build asks the
// system itself (platform/win32/system_messages.cpp).
#include <array>
#include <string_view>
#include <utility>

#include "platform/sys_error.h"

namespace kova::platform {
namespace {

constexpr auto kMessages = std::to_array<std::pair<std::uint32_t, std::string_view>>({
    {win32::kSuccess, "操作成功完成。"},
    {win32::kInvalidFunction, "函数不正确。"},
    {win32::kFileNotFound, "系统找不到指定的文件。"},
    {win32::kPathNotFound, "系统找不到指定的路径。"},
    {win32::kAccessDenied, "拒绝访问。"},
    {win32::kInvalidHandle, "句柄无效。"},
    {win32::kNotEnoughMemory, "存储空间不足，无法处理此命令。"},
    {win32::kInvalidData, "数据无效。"},
    {win32::kWriteProtect, "介质受写入保护。"},
    {win32::kNotSameDevice, "系统无法将文件移到不同的磁盘驱动器。"},
    {win32::kNoMoreFiles, "没有更多文件。"},
    {win32::kNotReady, "设备未就绪。"},
    {win32::kWriteFault, "系统无法写入指定的设备。"},
    {win32::kGenFailure, "连到系统上的设备没有发挥作用。"},
    {win32::kSharingViolation, "另一个程序正在使用此文件，进程无法访问。"},
    {win32::kLockViolation, "另一个程序已锁定文件的一部分，进程无法访问。"},
    {win32::kHandleEof, "已到文件结尾。"},
    {win32::kNotSupported, "不支持该请求。"},
    {win32::kBadNetPath, "找不到网络路径。"},
    {win32::kFileExists, "文件存在。"},
    {win32::kInvalidParameter, "参数错误。"},
    {win32::kBrokenPipe, "管道已结束。"},
    {win32::kNegativeSeek, "尝试将文件指针移至文件开头之前。"},
    {win32::kDiskFull, "磁盘空间不足。"},
    {win32::kInsufficientBuffer, "传递给系统调用的数据区域太小。"},
    {win32::kInvalidName, "文件名、目录名或卷标语法不正确。"},
    {win32::kModNotFound, "找不到指定的模块。"},
    {win32::kProcNotFound, "找不到指定的程序。"},
    {win32::kDirNotEmpty, "目录不是空的。"},
    {win32::kAlreadyExists, "当文件已存在时，无法创建该文件。"},
    {win32::kFilenameExcedRange, "文件名或扩展名太长。"},
    {win32::kBadFileType, "已阻止保存或检索的文件类型。"},
    {win32::kDirectory, "目录名称无效。"},
    {win32::kTimeout, "这个操作返回之前超时时间已过。"},
    // Service Control Manager.
    {1051, "已发送停止控制到服务，该服务被其他正在运行的服务所依赖。"},
    {1052, "请求的控件对此服务无效。"},
    {1053, "服务没有及时响应启动或控制请求。"},
    {1056, "服务的实例已在运行中。"},
    {1058, "无法启动服务，原因可能是已被禁用或与其相关联的设备没有启动。"},
    {1060, "指定的服务未安装。"},
    {1061, "服务此时无法接受控制信息。"},
    {1062, "服务尚未启动。"},
    {win32::kNotAllAssigned, "并非所有被引用的特权或组都分配给呼叫方。"},
    {win32::kNoSuchPrivilege, "指定的特权不存在。"},
    {win32::kInvalidWindowHandle, "无效的窗口句柄。"},
    {win32::kResourceTypeNotFound, "找不到映像文件中指定的资源类型。"},
    {win32::kResourceNameNotFound, "找不到映像文件中指定的资源名。"},
    // HRESULTs the audio calls meet (the system has none for the AUDCLNT codes).
    {0x80004001, "未实现"},
    {0x80004002, "不支持此接口"},
    {0x80004005, "未指定的错误"},
    {0x80070057, "参数错误。"},
    {0x80070490, "找不到元素。"},
    {0x80010106, "无法在设置线程模式后对其加以更改。"},
});

}  // namespace

std::string win32_message(std::uint32_t code) {
  for (const auto& [c, m] : kMessages)
    if (c == code) return std::string(m);
  return {};
}

}  // namespace kova::platform
