def decorator(f):
    return f


class Service:
    @decorator
    def start(self):
        def helper():
            return 1
        return helper()

    def stop(self):
        pass


def main():
    Service().start()
