#!/usr/bin/python3
"""What a client can do to the printer application, and what it cannot:
texts with control characters stay in their lines (state file, IPP answers,
after a restart), images beyond the printable page are refused before any
decoder, a broken PNG ends its job, a job that runs forever is aborted at its
time limit with the trailer sent, the active jobs are bounded and a Create-Job
without a document is ended, and only the owner cancels a job. After each,
the next job prints."""

import os
import re
import struct
import subprocess
import unittest
import urllib.parse
import urllib.request
import zlib

import app_rig
from app_rig import App, Rig, wait_for

TIME_LIMIT = 3
MAX_ACTIVE = 4
DOCUMENT_WAIT = 3
OPTIONS = ["-o", "job-time-limit=%d" % TIME_LIMIT, "-o", "max-active-jobs=%d" % MAX_ACTIVE,
           "-o", "document-wait-limit=%d" % DOCUMENT_WAIT]


def png(path, width, height, rows=None):
    """A one-colour 1-bit gray PNG of width x height, streamed through zlib;
    rows: only that many rows of data (a cut file)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\0" + b"\xff" * ((width + 7) // 8)
    z = zlib.compressobj(9)
    data = b"".join(z.compress(row) for _ in range(height if rows is None else rows))
    data += z.flush() if rows is None else b""
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", data) + (chunk(b"IEND", b"") if rows is None else b""))
    return path


def jpeg_header(path, width, height):
    """A JPEG that has its frame header and no image data: a reader would
    fail on it, the size check refuses it first."""
    with open(path, "wb") as f:
        f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                + b"\xff\xc0\x00\x0b\x08" + struct.pack(">HH", height, width) + b"\x01\x01\x11\x00\xff\xd9")
    return path


class ClientLimits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(app_options=OPTIONS)

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    @property
    def app(self):
        return self.rig.app

    def ipp(self, name, operation, lines, user="tester"):
        """ipptool request with operation attributes (after requesting-user-name) and more groups."""
        test = os.path.join(self.app.dir, name + ".test")
        with open(test, "wb") as f:
            f.write(b"\n".join(l if isinstance(l, bytes) else l.encode() for l in [
                "{", 'NAME "%s"' % name, "OPERATION " + operation, "GROUP operation-attributes-tag",
                "ATTR charset attributes-charset utf-8", "ATTR naturalLanguage attributes-natural-language en",
                "ATTR uri printer-uri $uri", "ATTR name requesting-user-name %s" % user] + list(lines) + ["}"]) + b"\n")
        r = self.app.ipptool("-t", "-v", test)
        out = r.stdout.decode("utf-8", "replace")
        m = re.search(r"status-code = (\S+)", out)
        return (m.group(1) if m else ""), out

    def job_attrs(self, job_id, *names):
        status, out = self.ipp("job", "Get-Job-Attributes", ["ATTR integer job-id %d" % job_id] +
                               ["DISPLAY " + n for n in names])
        self.assertEqual(status, "successful-ok", out)
        return out

    def create_job(self, user):
        status, out = self.ipp("create", "Create-Job", ["DISPLAY job-id"], user=user)
        m = re.search(r"job-id \(integer\) = (\d+)", out)
        return status, int(m.group(1)) if m else 0

    def assert_next_job_prints(self, title):
        job = self.app.print_file(app_rig.SAMPLE_PS, "application/postscript", title)
        self.assertEqual(self.app.wait_job(job), "completed")
        r = self.rig.sim.job_report(title)
        self.assertTrue(r["complete"] and r["trailer"], r["text"])
        self.assertEqual(r["pages"], app_rig.SAMPLE_PAGES, r["text"])

    def state_file(self):
        return os.path.join(self.app.dir, "krv610mx-printer-app.state")

    def test_texts_stay_in_their_lines(self):
        # The printer's configuration form, as PAPPL's page posts it.
        page = self.app.web + "/KRV610MX/config"
        token = re.search(r'name="session" value="([^"]+)"', urllib.request.urlopen(page, timeout=30).read().decode())
        form = {"session": token.group(1), "location": "Office\r\nDNSSDName evil\x01\x1b",
                "dns_sd_name": "KRV\r\n</Printer>\r\nLocation x", "geo_location_lat": "", "geo_location_lon": ""}
        urllib.request.urlopen(page, urllib.parse.urlencode(form).encode(), timeout=30).read()
        # And an IPP request with raw line breaks in a text (PAPPL 1.3.1 keeps
        # the texts of Set-Printer-Attributes as the geo-location).
        status, out = self.ipp("set", "Set-Printer-Attributes", [
            "GROUP printer-attributes-tag", b'ATTR text printer-organization "Org\r\nNextPrinterID 99\x07"'])
        self.assertEqual(status, "successful-ok", out)
        expected = {"printer-location": "OfficeDNSSDName evil", "printer-dns-sd-name": "KRV</Printer>Location x"}

        def attributes_clean():
            # ipptool -t refuses an answer with control characters in a text.
            everything = self.app.ipptool("-t", self.app.request_test("all", "Get-Printer-Attributes", []))
            found = self.app.printer_attributes(*expected)
            return everything.returncode == 0 and found == expected and found
        wait_for(attributes_clean, 10, "the cleaned texts in Get-Printer-Attributes")

        def saved():
            with open(self.state_file(), "rb") as f:
                text = f.read()
            return b"OfficeDNSSDName evil" in text and text
        text = wait_for(saved, 10, "the state file to be saved")
        for line in text.split(b"\n"):
            self.assertFalse(re.search(rb"[\x00-\x1f\x7f]", line), line)
            self.assertFalse(line.startswith((b"DNSSDName evil", b"Location x", b"NextPrinterID 99")), line)

        # The next start reads back what the application wrote.
        directory, port = self.app.dir, self.app.port
        self.app.stop()
        self.rig.app = App("socket://127.0.0.1:%d" % self.rig.sim.port, directory, port=port, options=OPTIONS)
        self.assertEqual(self.app.printer_attributes(*expected), expected)
        self.assert_next_job_prints("after-texts")

    def test_job_and_user_names_cleaned(self):
        title = b"Report\r\n@PJL SET JOBNAME=x\x07"
        status, out = self.ipp("print", "Print-Job", [
            "ATTR mimeMediaType document-format application/postscript", b'ATTR name job-name "' + title + b'"',
            "FILE %s" % app_rig.SAMPLE_PS, "DISPLAY job-id"], user="bob\\r")
        self.assertEqual(status, "successful-ok", out)
        job = int(re.search(r"job-id \(integer\) = (\d+)", out).group(1))
        self.assertEqual(self.app.wait_job(job), "completed")
        self.assertIn('job-name (nameWithoutLanguage) = Report@PJL SET JOBNAME=x', self.job_attrs(job, "job-name"))
        r = self.rig.sim.job_report("Report@PJL SET JOBNAME=x")
        self.assertTrue(r["complete"], r["text"])

    def test_images_beyond_the_page_refused(self):
        work = self.app.dir
        cases = [
            # (file, job state, reason)
            (png(os.path.join(work, "huge.png"), 30000, 30000), "aborted", "document-unprintable-error"),
            (png(os.path.join(work, "big.png"), 16000, 16000), "aborted", "document-unprintable-error"),
            (png(os.path.join(work, "cut.png"), 800, 1000, rows=300), "aborted", "document-format-error"),
            (png(os.path.join(work, "page.png"), 800, 1000), "completed", ""),
            (jpeg_header(os.path.join(work, "huge.jpg"), 30000, 30000), "aborted", "document-unprintable-error"),
            (jpeg_header(os.path.join(work, "wide.jpg"), 17000, 9000), "aborted", "document-unprintable-error"),
            (jpeg_header(os.path.join(work, "empty.jpg"), 800, 1000), "aborted", "document-format-error"),
        ]
        for path, state, reason in cases:
            with self.subTest(os.path.basename(path)):
                fmt = "image/png" if path.endswith(".png") else "image/jpeg"
                job = self.app.print_file(path, fmt, os.path.basename(path))
                self.assertEqual(self.app.wait_job(job, 60), state)
                self.assertIn(reason, self.job_attrs(job, "job-state-reasons"))
        self.assert_next_job_prints("after-images")

    def test_time_limit(self):
        path = os.path.join(self.app.dir, "forever.ps")
        with open(path, "w") as f:
            f.write("%!PS\n{ } loop\n")
        before = self.rig.sim.connections()
        job = self.app.print_file(path, "application/postscript", "forever")
        self.assertEqual(self.app.wait_job(job, TIME_LIMIT + 30), "aborted")
        self.assertIn("time limit", self.job_attrs(job, "job-state-message"))
        # The job's connection (the renderer never made a page) ends with the trailer.
        sent = [app_rig.read_bytes(c) for c in self.rig.sim.connections() if c not in before]
        self.assertTrue(sent and sent[-1].endswith(b"@PJL EOJ\n\x1b%-12345X"), sent)
        self.assert_next_job_prints("after-forever")

    def test_active_jobs_bounded_and_documentless_jobs_ended(self):
        jobs = []
        for _ in range(MAX_ACTIVE):
            status, job = self.create_job("piler")
            self.assertEqual(status, "successful-ok")
            jobs.append(job)
        status, _ = self.create_job("piler")
        self.assertNotEqual(status, "successful-ok")
        for job in jobs:
            # Ended, and then soon out of the job history.
            wait_for(lambda: self.app.job_state(job) in ("canceled", ""), DOCUMENT_WAIT + 15,
                     "job %d without a document to end" % job)
        self.assert_next_job_prints("after-piling")

    def test_only_the_owner_cancels(self):
        _, job = self.create_job("alice")
        cancel = ["ATTR integer job-id %d" % job]
        self.assertNotEqual(self.ipp("cancel", "Cancel-Job", cancel, user="mallory")[0], "successful-ok")
        self.assertNotIn(self.app.job_state(job), ("canceled", ""))
        self.assertEqual(self.ipp("cancel", "Cancel-Job", cancel, user="alice")[0], "successful-ok")
        self.assert_next_job_prints("after-cancel")


if __name__ == "__main__":
    app_rig.main()
