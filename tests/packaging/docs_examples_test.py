#!/usr/bin/env python3
"""The Kubernetes example of docs/: its Indexed Job gives every pod a shard of the keyword list,
the shards of all its pods are 1..N exactly once, and N is the number of pods.

Usage: docs_examples_test.py KUBERNETES_YAML
"""
import re
import subprocess
import sys

import yaml


def fail(message):
    print("docs example: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    with open(sys.argv[1], encoding="utf-8") as stream:
        documents = [d for d in yaml.safe_load_all(stream) if d]
    jobs = [d for d in documents if d.get("kind") == "CronJob"]
    if len(jobs) != 1:
        fail("expected one CronJob, found %d" % len(jobs))
    job = jobs[0]["spec"]["jobTemplate"]["spec"]
    if job.get("completionMode") != "Indexed":
        fail("the Job is not Indexed, so its pods get no JOB_COMPLETION_INDEX")
    pods = job.get("completions")
    if not isinstance(pods, int) or pods < 1:
        fail("completions is not a number of pods: %r" % pods)
    if job.get("parallelism", 1) != pods:
        fail("parallelism %r differs from completions %d" % (job.get("parallelism"), pods))
    containers = job["template"]["spec"]["containers"]
    if len(containers) != 1:
        fail("expected one container")
    command = " ".join(containers[0]["command"])
    match = re.search(r"--shard (\$\(\([^)]*\)\)/\d+|\S+)", command)
    if not match:
        fail("the command has no --shard: %s" % command)
    # What the shell makes of the argument in each pod (JOB_COMPLETION_INDEX 0 .. completions-1).
    given = []
    for index in range(pods):
        done = subprocess.run(["/bin/sh", "-c", "echo " + match.group(1)], check=True,
                              env={"JOB_COMPLETION_INDEX": str(index), "PATH": "/usr/bin:/bin"},
                              capture_output=True, text=True)
        given.append(done.stdout.strip())
    expected = ["%d/%d" % (k, pods) for k in range(1, pods + 1)]
    if sorted(given, key=lambda s: int(s.split("/")[0])) != expected:
        fail("the pods' shards %r are not %r" % (given, expected))
    for token in ("--keywords-file", "--store"):
        if token not in command:
            fail("the command has no %s" % token)
    print("%d pods harvest shards %s" % (pods, ", ".join(given)))


if __name__ == "__main__":
    main()
