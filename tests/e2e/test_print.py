#!/usr/bin/python3
"""End to end, jobs that print: lp through a private cupsd, pstops or the PDF
filters of cups-filters, the KRV filters and the socket backend into the
simulated printer, whose job checker tells what arrived."""

import os
import re
import unittest

import krv_e2e as e2e
from krv_e2e import NET, USB

ESC = "<ESC>"  # how the job checker prints the escape byte
FIRST_LINE = ESC + "%-12345X@PJL SET RENDERMODE=GRAYSCALE"


def identity_lines(user, title, pin=None):
    """Header lines 2 to 9: hold or not, user and job name."""
    if pin is None:
        return ["@PJL SET REPRINT=OFF", "@PJL SET HOLD=OFF", '@PJL SET USERNAME="%s"' % user,
                '@PJL SET JOBNAME="%s"' % title]
    return ["@PJL SET REPRINT=OFF", "@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE",
            "@PJL SET HOLDKEY=" + pin, '@PJL SET USERNAME="%s"' % user,
            '@PJL SET LOGINUSER="%s"' % user, '@PJL SET JOBNAME="%s"' % title]


def log_lines(user, title):
    """The job-log and job-name lines that follow, with their variable parts as patterns."""
    return [r"@PJL PRINTLOG ITEM = 1,PRINTER",
            r"@PJL PRINTLOG ITEM = 2,\w{3},\d\d,\w{3} \d{4} \d\d:\d\d:\d\d",
            r"@PJL PRINTLOG ITEM = 3," + re.escape(user),
            r"@PJL PRINTLOG ITEM = 4,\S+",
            r"@PJL SET JOBTIME = \d{14}",
            r'@PJL JOB NAME="%s"' % re.escape(title)]


def page_attributes(report):
    """The job checker's page lines as dicts of BeginPage attributes."""
    pages = []
    for line in report["page_lines"]:
        attrs = dict(w.split("=", 1) for w in line.split(":", 1)[1].split())
        pages.append(attrs)
    return pages


# Print dialog choices -> the header's option lines (everything after
# "@PJL JOB NAME=") and what the pages carry: resolution, size in device
# pixels (None: a named media size, PCL XL enumeration: 2 A4, 16 A5), media
# source, duplex binding (PCL XL: 1 long edge, 0 short edge).
R300 = ["@PJL SET RESOLUTION=300", "@PJL SET HQMMODE=OFF"]
R600 = ["@PJL SET RESOLUTION=600", "@PJL SET HQMMODE=OFF"]
PLAIN_TAIL = ["@PJL SET MEDIATYPE=REGULAR", "@PJL SET LESSPAPERCURL=OFF",
              "@PJL SET FIXINTENSITYUP=OFF"]
DIALOG_CASES = [
    dict(queue=USB, options=[],
         lines=R600 + ["@PJL SET ECONOMODE=OFF", "@PJL SET SOURCETRAY=AUTO"] + PLAIN_TAIL,
         units=600, size=None, media_size="2", source="1", duplex=None),
    dict(queue=USB, options=["PageSize=B5", "Resolution=300dpi", "InputSlot=TRAY2",
                             "MediaType=THICK"],
         lines=R300 + ["@PJL SET ECONOMODE=OFF", "@PJL SET SOURCETRAY=TRAY2",
                       "@PJL SET PCLT2FIX=ON", "@PJL SET PAPER=JISB5",
                       "@PJL SET MEDIATYPE=THICK", "@PJL SET LESSPAPERCURL=OFF",
                       "@PJL SET FIXINTENSITYUP=OFF"],
         units=300, size=(2134, 3020), source="5", duplex=None),
    dict(queue=NET, options=["PageSize=Custom.200x300", "Resolution=600dpi",
                             "InputSlot=MPTRAY", "MediaType=LABLE"],
         lines=R600 + ["@PJL SET ECONOMODE=OFF", "@PJL SET SOURCETRAY=MPTRAY",
                       "@PJL SET PCLMPFIX=ON", "@PJL SET MEDIATYPE=LABEL",
                       "@PJL SET LESSPAPERCURL=OFF", "@PJL SET FIXINTENSITYUP=OFF"],
         units=600, size=(1667, 2499), source="3", duplex=None),
    dict(queue=USB, options=["Duplex=DuplexNoTumble", "Resolution=1200dpi", "TonerSaveMode=ON",
                             "InputSlot=TRAY1", "PrintDensity=3"],
         lines=["@PJL SET RESOLUTION=TR1200", "@PJL SET PAPERFEEDSPEED=FULL",
                "@PJL SET HQMMODE=OFF", "@PJL SET ECONOMODE=ON", "@PJL SET SOURCETRAY=TRAY1",
                "@PJL SET PCLT1FIX=ON", "@PJL SET MEDIATYPE=REGULAR", "@PJL SET DENSITY=3",
                "@PJL SET DEVBIASADJUST=3", "@PJL SET LESSPAPERCURL=OFF",
                "@PJL SET FIXINTENSITYUP=OFF"],
         units=1200, size=None, media_size="2", source="4", duplex="1"),
    dict(queue=NET, options=["Duplex=DuplexTumble", "Resolution=2400dpi", "PrintDensity=-2",
                             "ImprovePrintOutput=ImproveTonerFixing", "QuiteMode=ON",
                             "Sleep=5minutes", "MediaType=RECYCLED", "InputSlot=TRAY3"],
         lines=["@PJL SET RESOLUTION=HQ1200", "@PJL SET PAPERFEEDSPEED=FULL",
                "@PJL SET HQMMODE=OFF", "@PJL SET ECONOMODE=OFF", "@PJL SET SOURCETRAY=TRAY3",
                "@PJL SET PCLT3FIX=ON", "@PJL SET MEDIATYPE=RECYCLED",
                "@PJL SET DENSITY=-2", "@PJL SET DEVBIASADJUST=-2",
                "@PJL SET LESSPAPERCURL=OFF", "@PJL SET FIXINTENSITYUP=ON",
                "@PJL SET QUIETMODE=ON", "@PJL DEFAULT AUTOSLEEP=ON",
                "@PJL DEFAULT TIMEOUTSLEEP=5", "@PJL SET AUTOSLEEP=ON",
                "@PJL SET TIMEOUTSLEEP=5"],
         units=1200, size=None, media_size="2", source="7", duplex="0"),
    dict(queue=NET, options=["Passwd1=1", "Passwd2=0", "Passwd3=9", "Passwd4=4",
                             "Resolution=300dpi", "ImprovePrintOutput=ReducePaperCurl",
                             "Sleep=30minutes", "PageSize=A5"],
         pin="1094",
         lines=R300 + ["@PJL SET ECONOMODE=OFF", "@PJL SET SOURCETRAY=AUTO",
                       "@PJL SET MEDIATYPE=REGULAR", "@PJL SET LESSPAPERCURL=ON",
                       "@PJL SET FIXINTENSITYUP=OFF", "@PJL DEFAULT AUTOSLEEP=ON",
                       "@PJL DEFAULT TIMEOUTSLEEP=30", "@PJL SET AUTOSLEEP=ON",
                       "@PJL SET TIMEOUTSLEEP=30"],
         units=300, size=None, media_size="16", source="1", duplex=None),
]


class PrintThroughCups(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = e2e.Rig()
        cls.cupsd = cls.rig.cupsd

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def assert_header(self, report, user, title, option_lines, pin=None):
        lines = report["header_lines"]
        expected = [FIRST_LINE] + identity_lines(user, title, pin)
        self.assertEqual(lines[:len(expected)], expected, report["text"])
        rest = lines[len(expected):]
        patterns = log_lines(user, title)
        self.assertEqual(len(rest), len(patterns) + len(option_lines), report["text"])
        for line, pattern in zip(rest, patterns):
            self.assertRegex(line, "^" + pattern + "$")
        self.assertEqual(rest[len(patterns):], option_lines, report["text"])

    def test_dialog_choices_reach_the_printer(self):
        jobs = []
        for n, case in enumerate(DIALOG_CASES):
            title = "dialog case %d" % n
            job = self.cupsd.submit(case["queue"], e2e.SAMPLE_PS, case["options"], title=title,
                                    user="alice")
            jobs.append((case, title, job))
        for case, title, job in jobs:
            with self.subTest(queue=case["queue"], options=case["options"]):
                attrs = self.cupsd.wait_job(job, timeout=60)
                self.assertEqual(attrs["job-state"], "completed", attrs)
                report = self.rig.sim.job_report(title)
                self.assertTrue(report["complete"], report["text"])
                self.assertEqual(report["pages"], e2e.SAMPLE_PAGES, report["text"])
                self.assert_header(report, "alice", title, case["lines"], case.get("pin"))
                self.assertIn("units per measure: %d,%d" % (case["units"], case["units"]),
                              report["text"])
                for page in page_attributes(report):
                    self.assertEqual(page["MediaSource"], case["source"], page)
                    if case["size"]:
                        w, h = (float(v) * case["units"] for v in
                                page["CustomMediaSize"].split(","))
                        self.assertEqual((round(w), round(h)), case["size"], page)
                    else:
                        self.assertEqual(page["MediaSize"], case["media_size"], page)
                    if case["duplex"] is None:
                        self.assertIn("SimplexPageMode", page)
                    else:
                        self.assertEqual(page["DuplexPageMode"], case["duplex"], page)

    def test_pdf_document_is_converted_and_printed(self):
        pdf = e2e.pdf_of(e2e.SAMPLE_PS, self.rig.path("sample.pdf"))
        cases = [(USB, ["PageSize=Letter", "Resolution=300dpi", "MediaType=THIN"],
                  "MEDIATYPE", "THIN"),
                 (NET, ["Duplex=DuplexNoTumble", "Resolution=300dpi", "InputSlot=TRAY1"],
                  "SOURCETRAY", "TRAY1")]
        for queue, options, setting, value in cases:
            with self.subTest(queue=queue):
                job, attrs, report = self.rig.print_and_wait(queue, pdf, options,
                                                             title="PDF on " + queue)
                self.assertEqual(attrs["job-state"], "completed", attrs)
                self.assertTrue(report["complete"], report["text"])
                self.assertEqual(report["pages"], e2e.SAMPLE_PAGES, report["text"])
                self.assertEqual(report["settings"][setting], value, report["text"])
                self.assertEqual(report["settings"]["RESOLUTION"], "300", report["text"])
                chain = [line.split("[Job %d] " % job, 1)[1].split(" (")[0]
                         for line in self.cupsd.error_log().splitlines()
                         if "[Job %d]" % job in line and ", cost " in line]
                self.assertEqual(chain, ["pdftopdf",
                                         "pstopxl_610mx" if queue == USB else "pstopxl_610mx_net"])

    def test_records_of_the_job(self):
        title = "样张 sample"
        root = os.getuid() == 0
        for queue in (USB, NET):
            with self.subTest(queue=queue):
                names = ["printerInfo", "print_log"] + (["printerState"] if queue == USB else [])
                for name in names:
                    # The filter creates them afresh, with the modes it sets.
                    if os.path.exists(self.rig.record(queue, name)):
                        os.unlink(self.rig.record(queue, name))
                job, attrs, report = self.rig.print_and_wait(
                    queue, e2e.SAMPLE_PS, ["PageSize=B5", "InputSlot=TRAY1", "MediaType=THICK",
                                           "Duplex=DuplexTumble", "Resolution=300dpi"],
                    title=title, user="bob")
                self.assertEqual(attrs["job-state"], "completed", attrs)
                self.assertEqual(self.rig.read_record(queue, "printerInfo"),
                                 "resolution:300dpi;\npapersize:B5;\ninputslot:TRAY1;\n"
                                 "mediatype:THICK;\nduplex:DuplexTumble;\n")
                if queue == USB:
                    self.assertEqual(self.rig.read_record(queue, "printerState"), "CODE=10001")
                self.assertFalse(os.path.exists(self.rig.record(NET, "printerState")))
                entry = self.rig.last_log_entry(queue).split("\n")
                self.assertRegex(entry[2], r"^日期:\d{4}年\d\d月\d\d日\d\d:\d\d:\d\d \w+day$")
                del entry[2]
                self.assertEqual(entry, [
                    "*" * 51, "打印机名称：" + queue, "任务ID：%d" % job, "用户名：bob",
                    "文件名：" + title, "打印份数：1", "文档页数：%d" % e2e.SAMPLE_PAGES,
                    "resolution:300dpi", "papersize:B5;", "inputslot:TRAY1;",
                    "mediatype:THICK;", "duplex:短边翻转", "", "打印任务完成", ""])
                modes = {"printerInfo": 0o644, "printerState": 0o644, "print_log": 0o640}
                for name in names:
                    st = os.stat(self.rig.record(queue, name))
                    self.assertEqual(st.st_mode & 0o777, modes[name], name)
                    if root:
                        # Under a root scheduler the filter runs as lp.
                        self.assertEqual(st.st_uid, e2e.pc.lp_ids()[0], name)
                if root:
                    # A desktop user (here nobody) reads the settings and the
                    # state; the log only root and group lp.
                    nobody = e2e.pc.pwd.getpwnam("nobody")
                    lp_gid = e2e.pc.pwd.getpwnam("lp").pw_gid
                    for name in names:
                        path = self.rig.record(queue, name)
                        text = e2e.read_as(path, nobody.pw_uid, nobody.pw_gid)
                        if name == "print_log":
                            self.assertIsNone(text)
                            self.assertIn("文件名：" + title,
                                          e2e.read_as(path, nobody.pw_uid, lp_gid))
                        else:
                            self.assertEqual(text, self.rig.read_record(queue, name))


if __name__ == "__main__":
    raise SystemExit(e2e.main())
