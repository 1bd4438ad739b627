export function Button() {
  return <button>go</button>;
}

export class Panel {
  draw() {
    return <Button />;
  }
}
