// Status texts of the address window, shown in its red status label as they stand.
#pragma once

namespace krv::setup::text {

// An inline constexpr array is one shared object however many sources include this header. Its
// sizeof counts encoded bytes and the closing null, so it is no measure of characters for this
// Chinese text.
inline constexpr char kNotFound[] =
    "查找打印机失败，请检查打印机USB连接状况或添加网络打印机";
inline constexpr char kUsbConnected[] = "打印机USB连接正常";
inline constexpr char kClickFind[] = "请点击查找打印机";
inline constexpr char kQueryFailed[] = "获取当前打印机IP地址失败！";
inline constexpr char kQuerySucceeded[] = "获取当前打印机IP地址成功！";

// Address, mask and gateway each have a pair: one text asks for the value, the other asks the user
// to check it.
inline constexpr char kEnterAddress[] = "请输入IP地址";
inline constexpr char kCheckAddress[] = "请检查IP地址是否正确";
inline constexpr char kEnterMask[] = "请输入子网掩码";
inline constexpr char kCheckMask[] = "请检查子网掩码是否正确";
inline constexpr char kEnterGateway[] = "请输入默认网关";
inline constexpr char kCheckGateway[] = "请检查默认网关是否正确";
inline constexpr char kSetFailed[] = "设置打印机IP失败！";

inline constexpr char kQueueAdded[] = "添加网络打印机成功！";
inline constexpr char kQueueFailed[] = "添加网络打印机失败！";

inline constexpr char kDeviceFileOpen[] = "打印机连接成功！";
inline constexpr char kDeviceFileError[] = "连接打印机错误！";

}  // namespace krv::setup::text
